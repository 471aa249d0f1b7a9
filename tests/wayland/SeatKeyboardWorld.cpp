// SPDX-License-Identifier: Apache-2.0
#include "tests/wayland/SeatKeyboardWorld.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/sway/SwayWorkspace.h"
#include "tests/support/HelperProgram.h"
#include "tests/x11/ReadyHelper.h"
#include "tests/support/WaitUntil.h"

namespace pb::wayland::test {

namespace {
// Sets up a live sway session in which a virtual keyboard types, taps run on a scheduler thread,
// and a recorder process with the focused window logs the keys it gets to a file. make() starts
// these in a fixed order and returns null with a reason if one fails. Tests type through the
// virtual user, touch taps through onMain, and read the log with focusedReceived. That call types
// F12 as an end mark, so F12 never shows up in its results.
constexpr std::uint32_t sentinelKeysym = XKB_KEY_F12;
}

std::unique_ptr<SeatKeyboardWorld> SeatKeyboardWorld::make(std::string& skipReason) {
    auto ipc = sway::SwayIpc::fromEnvironment();
    if (!ipc || !std::getenv("WAYLAND_DISPLAY")) {
        skipReason = "no sway session (SWAYSOCK or WAYLAND_DISPLAY unset): run tests/wayland/run-clipboard.sh";
        return nullptr;
    }
    std::unique_ptr<SeatKeyboardWorld> world(new SeatKeyboardWorld);
    // The user's keyboard first: sway 1.7 must not see a grab on a seat without one.
    world->user_ = VirtualUser::connect(skipReason);
    if (!world->user_) return nullptr;
    // The thread holds a bare pointer to the world, so the destructor has to join it. That also
    // covers the early returns below, which destroy a half-built world.
    world->mainThread_ = std::thread([raw = world.get()] { raw->scheduler_.run(); });
    auto seat = SeatKeyboard::open({}, world->scheduler_);
    if (!seat) {
        skipReason = "no seat keyboard: " + seat.failure();
        return nullptr;
    }
    world->taps_ = std::make_unique<InputMethodEventTaps>(
        seat.take(), [front = sway::SwayWorkspace(*ipc)]() mutable -> std::optional<ProcessId> {
            if (auto application = front.frontmostApplication()) return application->pid;
            return std::nullopt;
        });
    world->recorder_ = x11::test::startReadyHelper(
                           {testing_support::helperProgram("wayland_key_recorder"), world->files_.path("keys")})
                           .take();
    if (!world->recorder_) {
        skipReason = "the key recorder did not start";
        return nullptr;
    }
    world->recorderPid_ = world->recorder_->pid();
    // sway focuses a new window: once it names ours, our keys go there.
    sway::SwayWorkspace front(*ipc);
    if (!testing_support::waitUntil([&] {
            auto application = front.frontmostApplication();
            return application && application->pid == world->recorderPid_;
        })) {
        skipReason = "the key recorder's window did not get the focus";
        return nullptr;
    }
    return world;
}

SeatKeyboardWorld::~SeatKeyboardWorld() {
    // The taps go first, on the main thread and while the scheduler still runs: after stop() the
    // posted task might never run and onMain would wait forever.
    if (taps_) onMain([this] { taps_.reset(); });
    scheduler_.stop();
    if (mainThread_.joinable()) mainThread_.join();
}

// Blocks until the task has run, which is why capturing locals by reference is fine. Call it from
// another thread than the main one, which would otherwise wait for itself.
void SeatKeyboardWorld::onMain(std::function<void()> task) {
    std::promise<void> done;
    scheduler_.postToMain([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

// The command flag is typed as ctrl and the control flag as super. For example, command and shift
// with Key::v become the chord ctrl+shift+v; a key other than v is typed as x.
void SeatKeyboardWorld::userTypes(Key key, std::uint64_t flags) {
    std::vector<std::string> modifiers;
    for (const auto& [flag, name] : {std::pair{event_flag::command, "ctrl"}, {event_flag::option, "alt"},
                                     {event_flag::control, "super"}, {event_flag::shift, "shift"}})
        if (flags & flag) modifiers.emplace_back(name);
    user_->chord(modifiers, key == Key::v ? "v" : "x");
}

void SeatKeyboardWorld::waitForTap(EventTap&) {
    testing_support::waitUntil([&] { return seat().settled(); });
}

std::vector<std::string> SeatKeyboardWorld::lines() const {
    std::ifstream in(files_.path("keys"));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::vector<InputEvent> SeatKeyboardWorld::focusedReceived() {
    // The sentinel's release is the last thing typed: everything before it has landed.
    ++sentinels_;
    user_->chord({}, "F12");
    testing_support::waitUntil([&] {
        // The log is read from its start each time, so the sentinel releases add up: the third
        // call waits for three of them. ffc9 is XKB_KEY_F12 in hex.
        std::size_t seen = 0;
        for (const auto& line : lines())
            if (line.rfind("release ffc9 ", 0) == 0) ++seen;
        return seen >= sentinels_;
    });
    std::vector<InputEvent> events;
    for (const auto& line : lines()) {
        std::istringstream words(line);
        std::string kind, keysym, flags;
        words >> kind >> keysym >> flags;
        const auto sym = std::stoul(keysym, nullptr, 16);
        // Modifier keys change flags; what a test counts are the keys they modify.
        if (sym == sentinelKeysym || (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R)) continue;
        InputEvent event;
        event.type = kind == "press" ? event_type::keyDown : event_type::keyUp;
        event.key = std::stoul(keysym, nullptr, 16) == XKB_KEY_v ? Key::v : Key::other;
        event.flags = std::stoull(flags, nullptr, 16);
        events.push_back(event);
    }
    // The log keeps old events too, so those handed out before are skipped: with 4 handed out and
    // 6 now present, the last 2 are returned.
    std::vector<InputEvent> fresh(events.begin() + static_cast<std::ptrdiff_t>(std::min(handedOut_, events.size())),
                                  events.end());
    handedOut_ = events.size();
    return fresh;
}

}  // namespace pb::wayland::test
