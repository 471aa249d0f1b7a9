// SPDX-License-Identifier: Apache-2.0
#include "platform/sim/SimDesktop.h"

#include "platform/AccessibilityNames.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimEventTaps.h"

namespace pb::sim {

namespace {

// Holds the simulated desktop's state and routes user input through it. A key or click becomes an
// InputEvent that is offered to the installed tap's callback; if that lets it pass, the frontmost
// application records it and may turn it into a paste read from the pasteboard. One non-recursive
// mutex guards the state shared with the services, so code here releases it before running a
// callback or calling a helper that locks for itself.
class SimWorkspace : public Workspace {
public:
    SimWorkspace(std::mutex& mutex, std::map<ProcessId, SimApplication>& apps, std::optional<ProcessId>& front)
        : mutex_(mutex), apps_(apps), front_(front) {}
    std::optional<RunningApplication> frontmostApplication() override {
        std::lock_guard lock(mutex_);
        if (!front_) return std::nullopt;
        auto app = apps_.find(*front_);
        if (app == apps_.end()) return std::nullopt;
        return RunningApplication{app->second.pid, app->second.bundleIdentifier};
    }

private:
    std::mutex& mutex_;
    std::map<ProcessId, SimApplication>& apps_;
    std::optional<ProcessId>& front_;
};

}  // namespace

class SimDesktop::Services {
public:
    explicit Services(SimDesktop& desktop)
        : accessibility(desktop), eventTaps(desktop), workspace(desktop.mutex_, desktop.applications_, desktop.frontmost_) {}
    SimAccessibility accessibility;
    SimEventTaps eventTaps;
    SimWorkspace workspace;
};

SimNode::~SimNode() {
    // For a chain A, B, C, destroying A queues B, and B hands C over before dying, so destructors
    // nest one level at most. What B still holds then is moved-from null pointers with a use_count
    // of 0, which its own loop just pops.
    std::vector<std::shared_ptr<SimNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<SimNode> last = std::move(pending.back());
        pending.pop_back();
        // Only a node that dies here hands its children over; the rest are shared.
        if (last.use_count() == 1)
            for (auto& child : last->children) pending.push_back(std::move(child));
    }
}

Node node(std::string_view role, std::vector<std::pair<std::string, std::string>> text) {
    auto made = std::make_shared<SimNode>();
    made->attributes[std::string(ax::attribute::role)] = AXValue{std::string(role)};
    for (auto& [name, value] : text) made->attributes[name] = AXValue{std::move(value)};
    return made;
}

Node addChild(const Node& parent, Node child) {
    // The link upward is weak; a strong one would form a cycle and neither node would be freed.
    child->parent = parent;
    parent->children.push_back(child);
    return child;
}

AXValue textList(std::vector<std::string> entries) {
    std::vector<AXValue> list;
    for (auto& entry : entries) list.push_back(AXValue{std::move(entry)});
    return AXValue{std::move(list)};
}

// services_ is the last member declared, so the mutex, map and pid it refers to exist before it
// and outlive it.
SimDesktop::SimDesktop() : services_(std::make_unique<Services>(*this)) {}
SimDesktop::~SimDesktop() = default;

Platform SimDesktop::platform() { return platform(scheduler_); }

Platform SimDesktop::platform(Scheduler& scheduler) {
    // The last call decides which scheduler times delayed pastes and stamps posted events, even
    // for a Platform handed out earlier.
    activeScheduler_ = &scheduler;
    return Platform{services_->accessibility, pasteboard_, services_->workspace, services_->eventTaps, scheduler};
}

SimApplication& SimDesktop::launch(ProcessId pid, std::optional<std::string> bundleIdentifier) {
    std::lock_guard lock(mutex_);
    // Launching a known pid again keeps its trees, focus and recorded events and replaces only the
    // bundle identifier.
    SimApplication& app = applications_[pid];
    app.pid = pid;
    app.bundleIdentifier = std::move(bundleIdentifier);
    return app;
}

SimApplication* SimDesktop::application(ProcessId pid) {
    auto found = applications_.find(pid);
    return found == applications_.end() ? nullptr : &found->second;
}

void SimDesktop::bringToFront(std::optional<ProcessId> pid) {
    std::lock_guard lock(mutex_);
    frontmost_ = pid;
}

void SimDesktop::setFocus(ProcessId pid, Node window, Node focused) {
    std::lock_guard lock(mutex_);
    SimApplication& app = applications_[pid];
    app.focusedWindow = window;
    // The first non-null window stays the main one; later calls change only the focus.
    if (!app.mainWindow) app.mainWindow = window;
    app.focused = std::move(focused);
}

void SimDesktop::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

bool SimDesktop::tapInstalled() const {
    std::lock_guard lock(mutex_);
    return tap_ != nullptr;
}

bool SimDesktop::tapEnabled() const {
    std::lock_guard lock(mutex_);
    return tap_ && tap_->enabled_;
}

std::uint64_t SimDesktop::tapMask() const {
    std::lock_guard lock(mutex_);
    return tap_ ? tap_->mask_ : 0;
}

std::vector<float> SimDesktop::messagingTimeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

bool SimDesktop::deliverToTap(std::uint32_t type, const InputEvent& event) {
    TapCallback callback;
    {
        std::lock_guard lock(mutex_);
        const bool notice = type == event_type::tapDisabledByTimeout || type == event_type::tapDisabledByUserInput;
        // True means the event travels on, so a tap that is absent, suspended or without a source
        // swallows nothing.
        if (!tap_ || !tap_->hasSource_ || tap_->suspended_) return true;
        // Notices skip the enabled and mask tests, as they report a tap that has just been
        // disabled. Bit n of the mask selects type n, so type 3 needs the mask value 8; the test
        // against 64 comes first because shifting a 64-bit value that far is undefined.
        if (!notice && (!tap_->enabled_ || type >= 64 || !(tap_->mask_ & (std::uint64_t{1} << type)))) return true;
        callback = tap_->callback_;
    }
    // The callback re-enters the desktop (pasteboard, workspace): never call it under the lock.
    return callback(type, event);
}

// Callers hold mutex_, which is why this takes no lock itself.
void SimDesktop::landPaste(SimApplication& app, const InputEvent& event) {
    app.deliveredEvents.push_back(event);
    const bool commandV = event.type == event_type::keyDown && event.key == Key::v &&
                          (event.flags & event_flag::command) &&
                          !(event.flags & (event_flag::shift | event_flag::option | event_flag::control));
    if (commandV && app.readsTextOnThePasteKey && pasteboard_.data(pasteboard_type::plainText))
        pasteboard_.readByAnotherApplication();
    if (!commandV || !app.focused || !app.focused->acceptsPastes || !app.focused->readsAfter) return;
    // Without a scheduler there is nothing to postpone on, so a nonzero delay is read at once too.
    if (*app.focused->readsAfter == Scheduler::Duration::zero() || !activeScheduler_) {
        app.focused->received.push_back(pasteboard_.readByAnotherApplication());
        return;
    }
    // The task must run after the caller has let go of mutex_, since it locks again. It keeps the
    // node that had focus at the key press, yet reads the pasteboard when it runs: with a 50 ms
    // delay, a write at 20 ms is what lands.
    activeScheduler_->postToMainAfter(*app.focused->readsAfter, [this, target = app.focused] {
        std::lock_guard lock(mutex_);
        target->received.push_back(pasteboard_.readByAnotherApplication());
    });
}

void SimDesktop::deliverToFrontmost(const InputEvent& event) {
    std::lock_guard lock(mutex_);
    if (!frontmost_) return;
    // Looked up after the tap's callback has run, so a callback that changes the frontmost
    // application redirects the event.
    auto app = applications_.find(*frontmost_);
    if (app != applications_.end()) landPaste(app->second, event);
}

void SimDesktop::keyDown(Key key, std::uint64_t flags, std::int64_t autorepeat) {
    InputEvent event{event_type::keyDown, flags, key, autorepeat, 0};
    if (deliverToTap(event.type, event)) deliverToFrontmost(event);
}

void SimDesktop::keyUp(Key key, std::uint64_t flags) {
    InputEvent event{event_type::keyUp, flags, key, 0, 0};
    if (deliverToTap(event.type, event)) deliverToFrontmost(event);
}

void SimDesktop::pressCommandV() {
    keyDown(Key::v, event_flag::command);
    keyUp(Key::v, event_flag::command);
}

void SimDesktop::click(std::uint32_t type) {
    InputEvent event{type, 0, Key::other, 0, 0};
    if (deliverToTap(type, event)) deliverToFrontmost(event);
}

void SimDesktop::injectTagged(Key key, std::uint64_t flags, std::int64_t tag) {
    for (std::uint32_t type : {event_type::keyDown, event_type::keyUp}) {
        InputEvent event{type, flags, key, 0, tag};
        // Down and up are judged separately, so the tap can stop one and let the other through.
        if (deliverToTap(type, event)) deliverToFrontmost(event);
    }
}

std::optional<ProcessId> SimDesktop::frontmostPid() const {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

void SimDesktop::otherApplicationWrites(std::vector<PasteboardObject> objects) {
    std::lock_guard lock(mutex_);
    pasteboard_.clearAndWrite(objects, ClipboardHistory::record);
}

void SimDesktop::disableTapByTimeout() {
    {
        std::lock_guard lock(mutex_);
        if (!tap_) return;
        // Disabled before the notice goes out, so a callback that enables the tap again has the
        // last word. The lock ends with this block because deliverToTap takes it anew.
        tap_->enabled_ = false;
    }
    deliverToTap(event_type::tapDisabledByTimeout, InputEvent{event_type::tapDisabledByTimeout, 0, Key::other, 0, 0});
}

void SimDesktop::disableTapByUserInput() {
    {
        std::lock_guard lock(mutex_);
        if (!tap_) return;
        tap_->enabled_ = false;
    }
    deliverToTap(event_type::tapDisabledByUserInput, InputEvent{event_type::tapDisabledByUserInput, 0, Key::other, 0, 0});
}

}  // namespace pb::sim
