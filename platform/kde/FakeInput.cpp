// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/FakeInput.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace pb::kde {

namespace {

// Opens a Wayland connection of its own and sends key changes to KWin over it. open connects, lets
// the registry listener bind the fake input global into a Found, authenticates, and fails with a
// reason at the step that went wrong; send then queues key requests on the bound object. Both rely
// on roundTrip, which flushes the queue and waits, up to a limit, until the compositor has
// answered. After a failed round trip in send the object stays lost and sends nothing more.
constexpr std::uint32_t keysSince = 4;

struct Found {
    org_kde_kwin_fake_input* fakeInput = nullptr;
    std::uint32_t version = 0;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* found = static_cast<Found*>(data);
    // Called for each global the compositor announces. A second fake input is skipped, since
    // binding it would overwrite the first proxy and leak it.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || found->fakeInput) return;
    // Binding above the offered version is a protocol error, so the lower of the two is taken: an
    // offer of 6 binds 4, an offer of 2 binds 2, which open then refuses.
    found->version = version < keysSince ? version : keysSince;
    found->fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, found->version));
}

// libwayland aborts on an event whose listener entry is null, so this one needs a handler although
// it is ignored.
void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

// A hung compositor costs at most this per round trip; the connection is then given up.
constexpr std::chrono::milliseconds roundTripLimit{1000};
// KWin answers a new client's first request only once it has looked up the client's .desktop file,
// which, just after one was installed, waits for its application cache to be rebuilt (seconds).
constexpr std::chrono::milliseconds firstAnswerLimit{5000};

void synced(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener syncListener{synced};

// wl_display_roundtrip with a deadline.
bool roundTrip(wl_display* display, std::chrono::milliseconds limit = roundTripLimit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    bool done = false;
    // The compositor answers a sync only after it has handled the requests sent before it, so done
    // turning true means that those are processed.
    wl_callback* sync = wl_display_sync(display);
    if (!sync) return false;
    wl_callback_add_listener(sync, &syncListener, &done);
    bool ok = true;
    while (!done && ok) {
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0) ok = false;
        // A successful prepare_read must be followed by a read or a cancel. The dispatch above may
        // already have delivered our callback, and a poll would then wait for an answer that has
        // come.
        if (!ok || done) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            ok = false;
            break;
        }
        // Rounded up, so a remainder of 0.4 ms still polls for 1 ms. With nothing left, ready
        // becomes 0 and the wait ends as a timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) ok = false;
    }
    // Destroyed after a timeout too: the listener writes to done on this stack frame, and a late
    // answer must not reach it.
    wl_callback_destroy(sync);
    return ok && done;
}

}  // namespace

Opened<FakeInput> FakeInput::open() {
    std::unique_ptr<FakeInput> input(new FakeInput());
    input->display_ = wl_display_connect(nullptr);
    if (!input->display_) return Opened<FakeInput>::failed("no Wayland display answers");
    input->registry_ = wl_display_get_registry(input->display_);
    Found found;
    wl_registry_add_listener(input->registry_, &registryListener, &found);
    if (!roundTrip(input->display_, firstAnswerLimit))
        return Opened<FakeInput>::failed("the Wayland display did not answer within 5 s");
    input->fakeInput_ = found.fakeInput;
    if (!input->fakeInput_)
        return Opened<FakeInput>::failed(
            "KWin does not offer its fake input to this program (no .desktop file on its XDG_DATA_DIRS names "
            "this executable with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input; KWin 6 sees only the files "
            "its session's applications menu reaches: Plasma's is plasma-applications.menu, with "
            "XDG_MENU_PREFIX=plasma-)",
            StatusReason::fakeInputNotGranted);
    if (found.version < keysSince)
        return Opened<FakeInput>::failed("KWin's fake input is version " + std::to_string(found.version) +
                                             ", which has no keys",
                                         StatusReason::fakeInputNotGranted);
    // This request has no reply of its own; a refusal can show only as a broken connection, which
    // the round trip brings out.
    org_kde_kwin_fake_input_authenticate(input->fakeInput_, "paste-bridge", "Types Ctrl+V to paste screenshots");
    if (!roundTrip(input->display_))
        return Opened<FakeInput>::failed("KWin refused our fake input", StatusReason::fakeInputNotGranted);
    return input;
}

FakeInput::~FakeInput() {
    // The proxies go before the connection they belong to. A pointer is null when open failed
    // before reaching it.
    if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

bool FakeInput::send(const std::vector<KeyChange>& keys) {
    if (lost_) return false;
    for (const KeyChange& key : keys)
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, key.code,
                                             key.pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (!roundTrip(display_)) lost_ = true;
    return !lost_;
}

}  // namespace pb::kde
