// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/MemoryPasteboard.h"
#include "platform/Platform.h"
#include "platform/sim/VirtualScheduler.h"

namespace pb::sim {

// One accessibility object of a simulated application. Children, parent and
// focus are answered from the structure unless an attribute of that name is
// stored, so a test can make a tree lie (cycles, wrong parents).
struct SimNode {
    SimNode() = default;
    SimNode(const SimNode&) = delete;
    SimNode& operator=(const SimNode&) = delete;
    // Frees deep trees without recursing once per level.
    ~SimNode();

    std::map<std::string, AXValue, std::less<>> attributes;
    std::set<std::string, std::less<>> settable;
    std::vector<std::shared_ptr<SimNode>> children;
    std::weak_ptr<SimNode> parent;
    // A synthesized or passed Command-V reaching its application while this
    // node has focus appends the pasteboard's items to `received`, read from
    // the pasteboard `readsAfter` later (a busy application reads late); none:
    // it never reads, and the paste is lost.
    bool acceptsPastes = false;
    std::optional<Scheduler::Duration> readsAfter = Scheduler::Duration::zero();
    // Setting "AXFocused" reports failure.
    bool refusesFocus = false;
    std::vector<std::vector<PasteboardItem>> received;
};

using Node = std::shared_ptr<SimNode>;

// Builds a node with a role and text attributes, e.g. node("AXTextArea", {{"AXDescription", "Message Claude"}}).
Node node(std::string_view role, std::vector<std::pair<std::string, std::string>> text = {});
// Appends `child` to `parent` and returns the child.
Node addChild(const Node& parent, Node child);
AXValue textList(std::vector<std::string> entries);

struct SimApplication {
    ProcessId pid = 0;
    std::optional<std::string> bundleIdentifier;
    Node application = std::make_shared<SimNode>();
    Node focusedWindow;
    Node mainWindow;
    Node focused;
    std::vector<InputEvent> deliveredEvents;
    // As Chromium's browser process: a Command-V reaching it reads the
    // pasteboard's text at once, whatever has focus; that read lands nowhere.
    bool readsTextOnThePasteKey = false;
};

struct PostedEvent {
    ProcessId pid = 0;
    InputEvent event;
    Scheduler::TimePoint time;
};

class SimTap;

// An in-memory desktop: applications, their accessibility trees and focus,
// the general pasteboard, the user's input through the installed tap, and a
// record of every synthesized keystroke and of what landed where.
class SimDesktop {
public:
    SimDesktop();
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // The desktop's services on its own virtual-time scheduler, or on `scheduler`.
    Platform platform();
    Platform platform(Scheduler& scheduler);
    VirtualScheduler& scheduler() { return scheduler_; }
    MemoryPasteboard& pasteboard() { return pasteboard_; }

    // The world.
    SimApplication& launch(ProcessId pid, std::optional<std::string> bundleIdentifier);
    void bringToFront(std::optional<ProcessId> pid);
    void setFocus(ProcessId pid, Node window, Node focused);
    void setTrusted(bool trusted);
    void setRefusesKeyEvents(bool refuses) { refusesKeyEvents_ = refuses; }
    // Every accessibility request costs this much virtual time; beyond the
    // messaging time-out it fails after the time-out.
    void setAccessibilityLatency(Scheduler::Duration latency) { latency_ = latency; }

    // The user.
    void keyDown(Key key, std::uint64_t flags, std::int64_t autorepeat = 0);
    void keyUp(Key key, std::uint64_t flags);
    void pressCommandV();
    void click(std::uint32_t type = event_type::leftMouseDown);
    // Another program's synthesized key down and up, carrying `tag`.
    void injectTagged(Key key, std::uint64_t flags, std::int64_t tag);
    // Another application writes to the general pasteboard.
    void otherApplicationWrites(std::vector<PasteboardObject> objects);

    // The system disables the tap and tells its callback.
    void disableTapByTimeout();
    void disableTapByUserInput();

    // Observations.
    bool tapInstalled() const;
    bool tapEnabled() const;
    std::uint64_t tapMask() const;
    const std::vector<PostedEvent>& postedEvents() const { return posted_; }
    std::uint64_t attributeReads() const { return reads_.load(); }
    void resetAttributeReads() { reads_ = 0; }
    std::vector<float> messagingTimeouts() const;
    SimApplication* application(ProcessId pid);
    std::optional<ProcessId> frontmostPid() const;

private:
    friend class SimAccessibility;
    friend class SimEventTaps;
    friend class SimTap;
    friend class SimWorkspace;
    class Services;

    bool deliverToTap(std::uint32_t type, const InputEvent& event);
    void deliverToFrontmost(const InputEvent& event);
    void landPaste(SimApplication& app, const InputEvent& event);

    mutable std::mutex mutex_;
    VirtualScheduler scheduler_;
    MemoryPasteboard pasteboard_;
    std::map<ProcessId, SimApplication> applications_;
    std::optional<ProcessId> frontmost_;
    bool trusted_ = true;
    bool refusesKeyEvents_ = false;
    SimTap* tap_ = nullptr;
    std::vector<PostedEvent> posted_;
    std::atomic<std::uint64_t> reads_{0};
    std::vector<float> timeouts_;
    Scheduler::Duration latency_{};
    Scheduler* activeScheduler_ = nullptr;
    std::unique_ptr<Services> services_;
};

}  // namespace pb::sim
