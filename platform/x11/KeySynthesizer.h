// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/EventTaps.h"
#include "platform/Opened.h"
#include "platform/x11/OwnKeystrokes.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Synthesized key events through XTest, on a connection and thread of their own.
// X11 cannot address a process: an event is sent only when the window holding
// the input focus belongs to the process it is meant for.
class KeySynthesizer {
public:
    // Fails when the display cannot be reached or lacks XTest.
    static Opened<KeySynthesizer> open(const std::string& display, std::shared_ptr<OwnKeystrokes> own);
    ~KeySynthesizer();
    KeySynthesizer(const KeySynthesizer&) = delete;
    KeySynthesizer& operator=(const KeySynthesizer&) = delete;

    // A V key down or up with exactly the modifiers of its flags: on the way down,
    // modifiers the user holds that the flags lack are let go and those missing
    // pressed; on the way up both are put back as they were. The down decides for
    // the up: an up whose down was not sent is not sent either. Everything else is
    // not ours to send.
    //
    // From one thread (the main one). Handed to the synthesizer's thread, which checks
    // the focus at once and sends, or keeps the keys, in order, while the user holds a
    // key our grab swallowed; returns once it has done either, or after `answerWithin`.
    void post(ProcessId pid, const InputEvent& event);
    bool lost() const { return lost_.load(); }

    static constexpr std::chrono::milliseconds answerWithin{1000};

    // What a key down did, for its key up to undo.
    struct Chord;

private:
    struct Request {
        bool down;
        ProcessId pid;
        std::uint16_t wanted;  // the down's modifiers
        std::shared_ptr<Chord> chord;
    };
    // Shared with the release listener, which may outlive this object.
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Request> asked;
        std::uint64_t posted = 0;
        std::uint64_t handled = 0;
        bool stop = false;
    };

    KeySynthesizer(std::unique_ptr<XConnection> x, std::shared_ptr<OwnKeystrokes> own);
    void run();
    void handle(const Request& request);
    void sendWhatMay(bool stopping);
    bool focusBelongsTo(ProcessId pid);

    // The synthesizer's thread only (`open` checks XTest before it starts).
    std::unique_ptr<XConnection> x_;
    X11Workspace windows_;
    std::deque<Request> waiting_;  // sends held back while the user holds a swallowed key

    std::shared_ptr<OwnKeystrokes> own_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    std::atomic<bool> lost_{false};
    // The poster's thread only: the chord between our key down and key up; null when no down was asked.
    std::shared_ptr<Chord> chord_;
    std::thread thread_;
};

}  // namespace pb::x11
