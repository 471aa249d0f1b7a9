// SPDX-License-Identifier: Apache-2.0
#include "tests/x11/KeyboardWorld.h"

#include <X11/keysym.h>

#include <fstream>
#include <future>
#include <sstream>

#include "platform/x11/KeyboardMap.h"
#include "tests/support/HelperProgram.h"

namespace pb::x11::test {

namespace {
// Sets up a live desktop for keyboard tests and turns what a separate recorder process logs into
// events the tests can compare. Input goes out through xdotool and comes back only through the
// recorder's file, which is read again from the start on each query. Because that path is
// asynchronous, settle() types this extra key and waits for its release in the log before the
// results are taken. make() builds the parts in order of dependence and returns null with a reason
// as soon as one is missing, while the destructor takes down the taps before the scheduler thread
// they run on.
constexpr std::uint32_t sentinelKeysym = XK_F12;
}

std::unique_ptr<KeyboardWorld> KeyboardWorld::make(std::string& skipReason, const std::string& windowClass) {
    if (!std::getenv("DISPLAY")) {
        skipReason = "no X display (DISPLAY unset): run tests/x11/run.sh";
        return nullptr;
    }
    if (testing_support::runChild({"xdotool", "version"}).exit.code != 0) {
        skipReason = "xdotool is not installed: run scripts/setup.sh";
        return nullptr;
    }
    std::unique_ptr<KeyboardWorld> world(new KeyboardWorld);
    world->x_ = XConnection::open().take();
    if (!world->x_) {
        skipReason = "the X display cannot be reached";
        return nullptr;
    }
    // A running window manager sets this property on the root window. Its value is one 32-bit
    // window id, hence the check for 4 bytes, and it is polled because the manager may still be
    // starting.
    const xcb_atom_t wmCheck = world->x_->atom("_NET_SUPPORTING_WM_CHECK");
    const bool managed = testing_support::waitUntil([&] {
        XPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            world->x_->get(),
            xcb_get_property(world->x_->get(), 0, world->x_->root(), wmCheck, XCB_ATOM_WINDOW, 0, 1), nullptr));
        return reply && xcb_get_property_value_length(reply.get()) == 4;
    });
    if (!managed) {
        skipReason = "no window manager on the display: run tests/x11/run.sh";
        return nullptr;
    }
    // Captures the raw pointer because the unique_ptr is moved out on return while the object
    // stays where it is. Any early return below still stops and joins this thread through the
    // destructor.
    world->mainThread_ = std::thread([raw = world.get()] { raw->scheduler_.run(); });
    world->taps_ = std::make_unique<X11EventTaps>(X11Tap::Options{}, world->scheduler_);

    const auto output = world->files_.path("keys");
    // A window manager still starting may drop a map request it received before its
    // event loop ran: a window that does not appear is made again.
    for (int attempt = 0; attempt < 5 && world->lines().empty(); ++attempt) {
        // The old recorder goes first, so two never write to the same file; the new one truncates
        // it on opening.
        world->recorder_.reset();
        world->recorder_ = testing_support::ChildProcess::start(
                               {testing_support::helperProgram("x11_key_recorder"), output, windowClass})
                               .take();
        if (!world->recorder_) {
            skipReason = "the key recorder did not start";
            return nullptr;
        }
        // Two seconds per attempt, so five attempts give up after about ten.
        testing_support::waitUntil([&] { return !world->lines().empty(); }, std::chrono::seconds(2));
    }
    if (world->lines().empty()) {
        skipReason = "the key recorder's window never mapped";
        return nullptr;
    }
    std::istringstream ready(world->lines().front());
    std::string word;
    // A line such as "ready 4194305 1234" yields the window id and then the process id.
    ready >> word >> world->window_ >> world->recorderPid_;
    world->user({"windowactivate", "--sync", std::to_string(world->window_)});
    // Keys go to whichever window has the input focus, so nothing may be typed until the server
    // itself reports the recorder's window.
    const bool focused = testing_support::waitUntil([&] {
        XPtr<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(world->x_->get(), xcb_get_input_focus(world->x_->get()), nullptr));
        return focus && focus->focus == world->window_;
    });
    if (!focused) {
        skipReason = "the key recorder's window did not get the input focus";
        return nullptr;
    }
    return world;
}

KeyboardWorld::~KeyboardWorld() {
    taps_.reset();
    scheduler_.stop();
    // The thread does not exist yet when make() gives up early, hence the joinable check.
    if (mainThread_.joinable()) mainThread_.join();
}

void KeyboardWorld::onMain(std::function<void()> task) {
    std::promise<void> done;
    // Capturing locals by reference is sound because this call does not return until the task has
    // run.
    scheduler_.postToMain([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void KeyboardWorld::user(const std::vector<std::string>& xdotoolArguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), xdotoolArguments.begin(), xdotoolArguments.end());
    testing_support::runChild(argv);
}

void KeyboardWorld::userTypes(Key key, std::uint64_t flags) {
    std::string chord;
    // Command maps to Ctrl, option to Alt and control to Super, so command plus shift with Key::v
    // becomes "ctrl+shift+v". Any key other than v is typed as x.
    for (const auto& [flag, name] : {std::pair{event_flag::command, "ctrl+"}, {event_flag::option, "alt+"},
                                     {event_flag::control, "super+"}, {event_flag::shift, "shift+"}})
        if (flags & flag) chord += name;
    chord += key == Key::v ? "v" : "x";
    user({"key", chord});
}

std::vector<std::string> KeyboardWorld::lines() {
    std::ifstream in(files_.path("keys"));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::vector<Received> KeyboardWorld::received() {
    std::vector<Received> events;
    const auto all = lines();
    // Starts at 1 to skip the ready line. "press 0x76 0x4" becomes a press of v with Control held;
    // base 16 accepts the 0x prefix.
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::istringstream line(all[i]);
        std::string kind, keysym, state;
        line >> kind >> keysym >> state;
        Received event{kind == "press", static_cast<std::uint32_t>(std::stoul(keysym, nullptr, 16)),
                       static_cast<std::uint16_t>(std::stoul(state, nullptr, 16))};
        if (event.keysym != sentinelKeysym) events.push_back(event);
    }
    return events;
}

std::vector<Received> KeyboardWorld::settle() {
    // The log keeps all earlier sentinels, so the wait compares against a running total: the third
    // call needs three releases.
    ++sentinels_;
    user({"key", "F12"});
    testing_support::waitUntil([&] {
        // Looks for the release, 0xffc9 being F12, so both halves of the sentinel have landed. If
        // the wait runs out, whatever has arrived by then is returned.
        std::size_t seen = 0;
        for (const auto& line : lines())
            if (line.rfind("release 0xffc9", 0) == 0) ++seen;
        return seen >= sentinels_;
    });
    return received();
}

std::vector<InputEvent> KeyboardWorld::focusedReceived() {
    std::vector<InputEvent> events;
    const auto all = settle();
    // The log only grows, so an index into it stays valid between calls: with 4 events handed out
    // and 6 logged, the last 2 are returned.
    for (std::size_t i = handedOut_; i < all.size(); ++i) {
        const Received& r = all[i];
        InputEvent event;
        event.type = r.press ? event_type::keyDown : event_type::keyUp;
        event.key = r.keysym == keysymV ? Key::v : Key::other;
        event.flags = flagsFromState(r.state);
        events.push_back(event);
    }
    handedOut_ = all.size();
    return events;
}

void KeyboardWorld::waitForTap(EventTap& tap) {
    // Other kinds of tap have no grab to wait for here and return at once.
    if (auto* x11 = dynamic_cast<X11Tap*>(&tap)) testing_support::waitUntil([&] { return x11->settled(); });
}

bool KeyboardWorld::controlVIsFree() {
    auto map = KeyboardMap::read(x_->get());
    if (!map || map->vKeys.empty()) return false;
    const xcb_keycode_t key = map->vKeys.front();
    // The server refuses a grab of a key and modifier combination that another client already
    // holds. The checked form reports that refusal here instead of leaving it in the event queue.
    XPtr<xcb_generic_error_t> error(xcb_request_check(
        x_->get(), xcb_grab_key_checked(x_->get(), 0, x_->root(), XCB_MOD_MASK_CONTROL, key, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC)));
    // Releases only a grab of this connection, so it does nothing to another client's when the
    // attempt failed. The sync makes sure the probe is gone before the caller goes on.
    xcb_ungrab_key(x_->get(), key, x_->root(), XCB_MOD_MASK_CONTROL);
    x_->sync();
    return !error;
}

}  // namespace pb::x11::test
