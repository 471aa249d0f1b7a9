// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Opened.h"
#include "platform/x11/ClipboardLimits.h"
#include "platform/x11/ClipboardTargets.h"
#include "platform/x11/KeptItem.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Owns CLIPBOARD and answers conversions (TARGETS, TIMESTAMP, MULTIPLE, every
// offered target, INCR for large ones) on a connection and thread of its own, so
// serving never waits for the main thread. Serving ends when another client
// takes CLIPBOARD, or with this object.
class ClipboardServer {
public:
    // Fails, saying why, when the display cannot be reached or ownership was not confirmed.
    static Opened<ClipboardServer> start(const std::string& display, Targets targets,
                                                  const ClipboardLimits& limits);
    // Takes CLIPBOARD over from the owner that has held it since `ownedSince`, and
    // from no later one: the server ignores a time older than its owner's. Serves
    // nothing until `serveUntilLost`.
    static Opened<ClipboardServer> takeOver(const std::string& display, Targets targets,
                                            const ClipboardLimits& limits, xcb_timestamp_t ownedSince);
    // Serves on the calling thread until another client has taken CLIPBOARD and
    // every transfer under way has ended; for a server made by `takeOver`.
    void serveUntilLost() { serve(); }
    ~ClipboardServer();
    ClipboardServer(const ClipboardServer&) = delete;
    ClipboardServer& operator=(const ClipboardServer&) = delete;

    // False once another client has taken CLIPBOARD.
    bool owns() const { return !lost_; }
    // How many requests for data have been answered in full (the last chunk of
    // an INCR transfer written); TARGETS, TIMESTAMP and the history hints are
    // not data. Readable from any thread.
    std::uint64_t dataServed() const { return dataServed_.load(); }
    xcb_window_t window() const { return window_; }

    // Asks a running clipboard manager to save our targets; true once it says it has them.
    // The serving thread asks on its connection; this waits for its answer, at most
    // `ClipboardLimits::clipboardManagerTimeout`.
    bool handToClipboardManager();
    // What this serves, whole, for a background owner to serve instead.
    KeptItem keptItem() const { return {display_, ownedSince_, targets_}; }
    // Hands what this serves to a background owner (BackgroundOwner.h); true once
    // that process owns CLIPBOARD. Until then this one serves on, so no request
    // goes unanswered; then it finishes the transfers under way, for at most the
    // start time-out again, and serves no more.
    bool continueInBackground();

private:
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        Bytes data;
        std::size_t offset = 0;
        bool ended = false;
        bool isData = false;
        Clock::time_point lastActivity;
    };
    struct Atoms {
        xcb_atom_t clipboard, targets, timestamp, multiple, incr, atomPair, clipboardManager, saveTargets,
            saveProperty, wmPid;
    };

    ClipboardServer(std::unique_ptr<XConnection> x, std::string display, Targets targets,
                    const ClipboardLimits& limits);
    static Opened<ClipboardServer> own(const std::string& display, Targets targets, const ClipboardLimits& limits,
                                       std::optional<xcb_timestamp_t> since);
    // Empty when CLIPBOARD is ours; otherwise why not. Without `since`, from now.
    std::string takeOwnership(std::optional<xcb_timestamp_t> since);
    void nameProcess();
    void serve();
    void stopThread();
    // Waits, up to `timeout`, for the serving thread to end by itself.
    void awaitServingEnd(std::chrono::milliseconds timeout);
    void handle(const xcb_generic_event_t& event);
    // Serving thread: sends the hand-over asked for, if any; the manager answers with a SelectionNotify.
    void askClipboardManager();
    void answerClipboardManagerAsk(bool saved);
    void answerRequest(const xcb_selection_request_event_t& request);
    bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, bool nested);
    bool answerMultiple(xcb_window_t requestor, xcb_atom_t property);
    void beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const Bytes& data, bool isData);
    void continueTransfer(const xcb_property_notify_event_t& notify);
    // Bytes [offset, offset + size) of `data`, valid until the next call.
    const std::uint8_t* piece(const Bytes& data, std::size_t offset, std::size_t size);
    void dropTransfersTo(xcb_window_t requestor);
    void expireStalledTransfers();
    void listenTo(xcb_window_t requestor, bool listen);

    // Owned by the serving thread once it runs (by the caller of `serveUntilLost` there).
    std::unique_ptr<XConnection> x_;
    std::string display_;
    Targets targets_;
    std::vector<xcb_atom_t> offeredInOrder_;
    std::unordered_map<xcb_atom_t, std::size_t> offered_;  // target atom -> index in targets_
    ClipboardLimits limits_;
    Atoms atoms_{};
    xcb_window_t window_ = XCB_NONE;
    xcb_timestamp_t ownedSince_ = 0;
    std::size_t chunkBytes_ = 0;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
    std::vector<std::uint8_t> piece_;

    std::thread thread_;
    Pipe wake_;  // written to wake the serving thread
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> dataServed_{0};  // written by the serving thread only

    std::mutex endMutex_;
    std::condition_variable servingEnded_;
    bool ended_ = false;

    // The hand-over to a clipboard manager: asked by the caller, sent and answered on the serving thread.
    std::mutex managerMutex_;
    std::condition_variable managerAnswered_;
    bool managerAsked_ = false;   // someone waits for an answer
    bool managerToSend_ = false;  // for the serving thread to send
    bool servingOver_ = false;    // nobody left to send or hear it
    std::optional<bool> managerSaved_;
};

}  // namespace pb::x11
