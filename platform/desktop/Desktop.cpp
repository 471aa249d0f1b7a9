// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop/Desktop.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/Log.h"
#include "platform/desktop/SessionType.h"
#include "platform/headless/HeadlessPlatform.h"
#if PB_HAVE_X11
#include "platform/x11/BackgroundOwner.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/FrontWindowTitle.h"
#endif
#if PB_HAVE_ATSPI
#include "platform/atspi/AtspiAccessibility.h"
#endif

namespace pb::desktop {

namespace {

// Where the accessibility bus would be looked for: a bus address in the
// environment, or the per-user bus socket.
[[maybe_unused]] bool sessionBusConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info;
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// Every backend that was built in; the headless services back whatever none provides.
struct Desktop::Backends {
    headless::HeadlessAccessibility accessibility;
    headless::HeadlessPasteboard pasteboard;
    headless::HeadlessWorkspace workspace;
    headless::HeadlessEventTaps eventTaps;
#if PB_HAVE_X11
    std::unique_ptr<x11::X11Desktop> x11;
#endif
#if PB_HAVE_ATSPI
    std::unique_ptr<atspi::AtspiAccessibility> atspi;
#endif
};

Desktop::Desktop()
    : backends_(std::make_unique<Backends>()),
      backend_("headless"),
      accessibility_(&backends_->accessibility),
      pasteboard_(&backends_->pasteboard),
      workspace_(&backends_->workspace),
      eventTaps_(&backends_->eventTaps) {}

Desktop::~Desktop() = default;

std::optional<int> Desktop::serveKeptClipboardIfAsked(std::span<const std::string_view> arguments) {
#if PB_HAVE_X11
    return x11::serveKeptClipboardIfAsked(arguments);
#else
    (void)arguments;
    return std::nullopt;
#endif
}

std::unique_ptr<Desktop> Desktop::choose(Needs needs) {
    std::unique_ptr<Desktop> desktop(new Desktop());
    Backends& b = *desktop->backends_;
    std::string accessibility = "headless", keyboard = "headless";
#if PB_HAVE_X11
    if (auto x11 = x11::X11Desktop::connect()) {
        b.x11 = x11.take();
        desktop->backend_ = "x11";
        const char* display = std::getenv("DISPLAY");
        desktop->reason_ = std::string("X11 display ") + (display ? display : "") + " answers";
        desktop->pasteboard_ = &b.x11->pasteboard();
        desktop->workspace_ = &b.x11->workspace();
        // Made in platform(), with the scheduler whose main thread it delivers on.
        keyboard = "x11";
    } else {
        desktop->reason_ = "no X11 display: " + x11.failure();
        b.eventTaps.why = x11.code().value_or(StatusReason::noDisplay);
    }
#else
    desktop->reason_ = "built without the X11 backend";
    b.eventTaps.why = StatusReason::noDisplay;
#endif
#if PB_HAVE_ATSPI
    atspi::FrontWindowTitle frontTitle;
#if PB_HAVE_X11
    // The accessibility worker's own connection: it tells Chromium's windows apart.
    if (b.x11 && needs != Needs::clipboardOnly) frontTitle = x11::frontWindowTitle();
#endif
    // On any desktop whose accessibility bus answers, X11 or Wayland.
    if (needs == Needs::clipboardOnly) {
        accessibility = "headless (not needed)";
    } else if (auto opened = atspi::AtspiAccessibility::connect(frontTitle)) {
        b.atspi = opened.take();
        desktop->accessibility_ = b.atspi.get();
        accessibility = "atspi";
    } else {
        accessibility = "headless (" + opened.failure() + ")";
        b.accessibility.why = opened.code().value_or(sessionBusConfigured() ? StatusReason::noAccessibilityBus
                                                                            : StatusReason::noSessionBus);
    }
#endif
    (void)b;
    (void)needs;
    const Session session =
        detectSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), std::getenv("DISPLAY"));
    if (session.type == SessionType::wayland) {
        // "ready" keeps meaning what it says on X11: our grab is held on the X
        // server. Here that server is XWayland, so a Ctrl+V typed into a native
        // Wayland window never reaches us and pastes as usual.
        log::warn("desktop: a Wayland session (%s): key interception and the frontmost application reach XWayland "
                  "windows only; a Ctrl+V in a native Wayland window passes untouched",
                  session.evidence.c_str());
        if (desktop->backend_ == "x11") desktop->reason_ += ", through XWayland";
    }
    log::info("desktop: %s, because %s (clipboard and frontmost application: %s; accessibility: %s; keyboard: %s)",
              desktop->backend_.c_str(), desktop->reason_.c_str(), desktop->backend_.c_str(), accessibility.c_str(),
              keyboard.c_str());
    return desktop;
}

Platform Desktop::platform(Scheduler& scheduler) {
#if PB_HAVE_X11
    if (backends_->x11) eventTaps_ = &backends_->x11->eventTaps(scheduler);
#endif
    return Platform{*accessibility_, *pasteboard_, *workspace_, *eventTaps_, scheduler};
}

bool Desktop::keepClipboardAfterExit() {
#if PB_HAVE_X11
    if (backends_->x11) return backends_->x11->keepClipboardAfterExit() != x11::KeptClipboard::lost;
#endif
    return true;
}

}  // namespace pb::desktop
