// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <wayland-client-core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Opened.h"
#include "platform/TaskQueue.h"
#include "platform/wayland/DataControlLimits.h"
#include "platform/wayland/DataControlProtocol.h"
#include "platform/wayland/MimeTypes.h"
#include "platform/wayland/OutgoingTransfers.h"
#include "platform/wayland/WatchedType.h"

struct wl_registry;
struct wl_callback;

namespace pb::wayland {

// A connection to the compositor and the thread that owns it: the seat's
// data-control device (the selection as it changes, with no window and no
// focus) and the source of what we wrote, served without waiting for anyone.
// Other threads ask through the methods below, which hand work to the thread
// and wait for it; nothing touches the connection elsewhere.
class SelectionLoop {
public:
    // Fails, saying why, when the compositor cannot be reached or offers no data-control.
    // `display` as for wl_display_connect: null for WAYLAND_DISPLAY.
    static Opened<SelectionLoop> start(const char* display, const DataControlLimits& limits);
    ~SelectionLoop();
    SelectionLoop(const SelectionLoop&) = delete;
    SelectionLoop& operator=(const SelectionLoop&) = delete;

    // The selection's offer as of the last event seen: a generation that changes
    // with every new selection, and its MIME types in the source's order.
    struct Selection {
        std::uint64_t generation = 0;
        bool present = false;
        std::vector<std::string> mimeTypes;
    };

    // Waits until the compositor has answered everything asked before (at most the
    // reply time-out); false when it did not in time or the connection is gone.
    bool roundTrip();
    // How many selection events have come, ours included.
    std::int64_t changes();
    Selection selection();
    // The read end of a pipe the selection's source writes `mimeType` into; none
    // when the selection is no longer `generation` or the connection is gone.
    std::optional<FileDescriptor> receive(std::uint64_t generation, const std::string& mimeType);
    // Makes `offered` the selection, served by us (nothing offered: clears it).
    // False when the connection is gone.
    bool setSelection(OfferedTypes offered);
    // Marks our current source as written at `changes` (after the round trip that
    // brought its own selection event back).
    void markWritten(std::int64_t changes);
    // How many times readers took a data type of our source whole, while the source
    // is still the selection and was written at `changes`; none otherwise.
    std::optional<std::uint64_t> dataServedSince(std::int64_t changes);
    // Keeps `type` known for every selection from now on, read as each comes (WatchedType).
    void watch(std::string type);
    // The watched type's value for the selection as of the last event seen; unknown
    // while it is still being read or when nothing is watched.
    WatchedType::Value watchedValue();
    // What our source offers, while it is the selection.
    std::optional<OfferedTypes> ownedSelection();
    // Waits until our source is no longer the selection (another client's took its
    // place, or the connection is gone) and every transfer under way has ended.
    void serveUntilReplaced();
    // Waits, at most `limit`, until no transfer is under way; false when one still is.
    bool awaitTransfersEnd(std::chrono::milliseconds limit);
    // "ext_data_control_manager_v1" or "zwlr_data_control_manager_v1".
    std::string_view protocol() const { return protocol_->managerName; }
    bool broken();

private:
    struct Source {
        wl_proxy* proxy = nullptr;
        OfferedTypes offered;
        std::uint64_t serial = 0;
        std::int64_t writtenAt = -1;
        std::uint64_t served = 0;
    };

    SelectionLoop(wl_display* display, const DataControlLimits& limits);
    template <class F>
    auto call(F task) -> decltype(task());
    void post(std::function<void()> task);
    void run();
    void markBroken(const char* why);
    void readWatchedType();
    // Empty once bound; otherwise why not.
    std::string bind();

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void dataOffer(void* data, wl_proxy* device, wl_proxy* offer);
    static void selectionEvent(void* data, wl_proxy* device, wl_proxy* offer);
    static void finished(void* data, wl_proxy* device);
    static void primarySelection(void* data, wl_proxy* device, wl_proxy* offer);
    static void offerEvent(void* data, wl_proxy* offer, const char* mimeType);
    static void send(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
    static void cancelled(void* data, wl_proxy* source);
    static void syncDone(void* data, wl_callback* callback, std::uint32_t);

    DataControlLimits limits_;
    wl_display* display_;  // the loop thread's
    // Everything below is the loop thread's once it runs.
    wl_registry* registry_ = nullptr;
    const DataControlProtocol* protocol_ = nullptr;
    std::uint32_t managerName_ = 0, managerVersion_ = 0, seatName_ = 0;
    wl_proxy* manager_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* device_ = nullptr;
    std::map<wl_proxy*, std::vector<std::string>> offers_;  // every offer not yet destroyed, with its types
    wl_proxy* current_ = nullptr;                            // the selection's offer
    std::uint64_t generation_ = 0;
    std::int64_t changes_ = 0;
    Source ours_;
    std::uint64_t nextSerial_ = 1;
    std::map<wl_callback*, std::shared_ptr<std::promise<bool>>> syncs_;
    OutgoingTransfers transfers_;
    std::optional<WatchedType> watched_;
    bool broken_ = false;

    // What the waits above wait for, published by the loop thread after each turn.
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool replaced_ = false;  // also written by the loop thread's handlers, under the mutex
    bool transfersIdle_ = true;

    TaskQueue tasks_;  // run by the loop thread, woken through wake_
    Pipe wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pb::wayland
