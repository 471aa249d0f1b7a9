// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop/Desktop.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/Log.h"
#include "platform/PartialEventTaps.h"
#include "platform/desktop/CompositorFamily.h"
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
#if PB_HAVE_WAYLAND
#include "platform/wayland/RegistryGlobals.h"
#endif
#if PB_HAVE_DBUS
#include "platform/dbus/SessionBusNames.h"
#endif
#if PB_HAVE_WAYLAND_KEYS
#include "platform/sway/SwayWorkspace.h"
#include "platform/wayland/InputMethodEventTaps.h"
#endif
#if PB_HAVE_GNOME
#include "platform/gnome/GnomeEventTaps.h"
#include "platform/gnome/GnomeWorkspace.h"
#include "platform/gnome/ShellKeysConnection.h"
#endif
#if PB_HAVE_KDE
#include "platform/kde/KdeDesktop.h"
#endif
#if PB_HAVE_WAYLAND_CLIPBOARD
#include "platform/wayland/BackgroundSelectionOwner.h"
#include "platform/wayland/DataControlPasteboard.h"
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

// A stuck compositor or bus must not hold up the start: each is asked once, this long at most.
constexpr std::chrono::milliseconds sessionQueryLimit{1000};

// The compositor of a Wayland session, by what its registry and the session bus offer.
Compositor waylandCompositor() {
    std::vector<std::string> globals, busNames;
#if PB_HAVE_WAYLAND
    auto listed = wayland::listRegistryGlobals(sessionQueryLimit);
    if (!listed.failure.empty())
        log::warn("desktop: the Wayland display's globals are unknown: %s", listed.failure.c_str());
    globals = std::move(listed.interfaces);
#else
    log::warn("desktop: built without libwayland-client: the Wayland display's globals are unknown");
#endif
#if PB_HAVE_DBUS
    auto names = dbus::listSessionBusNames(sessionQueryLimit);
    if (!names.failure.empty()) log::info("desktop: the session bus's names are unknown: %s", names.failure.c_str());
    busNames = std::move(names.names);
#endif
    return classifyCompositor(globals, busNames);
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
#if PB_HAVE_KDE
    // Before the accessibility backend, which asks it for the front window's title: gone after it.
    std::unique_ptr<kde::KdeDesktop> kde;
    bool kdeKeyboard = false;  // its keyboard too, not only the frontmost application
#endif
#if PB_HAVE_ATSPI
    std::unique_ptr<atspi::AtspiAccessibility> atspi;
#endif
#if PB_HAVE_WAYLAND_CLIPBOARD
    std::unique_ptr<wayland::DataControlPasteboard> wayland;
#endif
#if PB_HAVE_WAYLAND_KEYS
    // sway: the seat's keyboard through an input method, opened with the main loop, and
    // the front window from sway's own tree.
    std::optional<sway::SwayIpc> swayIpc;
    std::unique_ptr<sway::SwayWorkspace> swayWorkspace;
    std::unique_ptr<wayland::InputMethodEventTaps> seatTaps;
    bool seatTried = false;
#endif
#if PB_HAVE_GNOME
    // GNOME Shell with our extension: keys and the focus window of every window, native or not.
    std::shared_ptr<gnome::ShellKeysConnection> gnomeKeys;
    std::unique_ptr<gnome::GnomeWorkspace> gnomeWorkspace;
    std::unique_ptr<gnome::GnomeEventTaps> gnomeTaps;
#endif
    // Set where the chosen keyboard reaches some windows only; wraps it.
    std::optional<StatusReason> windowsOutOfReach;
    std::unique_ptr<PartialEventTaps> partialTaps;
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
#if PB_HAVE_KDE
    if (auto served = kde::serveShortcutGuardIfAsked(arguments)) return served;
#endif
#if PB_HAVE_WAYLAND_CLIPBOARD
    if (auto served = wayland::serveKeptSelectionIfAsked(arguments)) return served;
#endif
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
    (void)b;
    (void)needs;
    const Session session =
        detectSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), std::getenv("DISPLAY"));
    std::string clipboard = desktop->backend_, frontmost = desktop->backend_;
#if PB_HAVE_ATSPI
    // The front window's title tells Chromium's windows apart: X11's window manager knows it, or
    // the compositor's own account of its windows (below).
    atspi::FrontWindowTitle frontTitle;
#if PB_HAVE_X11
    // The accessibility worker's own connection.
    if (b.x11 && needs != Needs::clipboardOnly) frontTitle = x11::frontWindowTitle();
#endif
#endif
    if (session.type == SessionType::wayland) {
        const Compositor compositor = waylandCompositor();
        log::info("desktop: a Wayland session (%s), compositor %s, because %s", session.evidence.c_str(),
                  std::string(familyName(compositor.family)).c_str(), compositor.evidence.c_str());
        std::string keyRoute;
        std::optional<StatusReason> keyRouteMissing;
        if (desktop->backend_ == "x11") {
            desktop->reason_ += ", through XWayland";
            switch (compositor.family) {
            case CompositorFamily::wlroots:
            case CompositorFamily::kwin:
                // The X11 CLIPBOARD reaches native windows only while an X11 window has focus here:
                // the compositor's own selection, through data-control, is the clipboard.
                clipboard = "x11 through XWayland (no data-control clipboard in this build)";
#if PB_HAVE_WAYLAND_CLIPBOARD
                if (auto board = wayland::openDataControlPasteboard()) {
                    b.wayland = board.take();
                    desktop->pasteboard_ = b.wayland.get();
                    clipboard = "wayland (" + std::string(b.wayland->protocol()) + ")";
                } else {
                    clipboard = "x11 through XWayland (no data-control clipboard: " + board.failure() + ")";
                }
#endif
                break;
            case CompositorFamily::gnome:
                clipboard = "x11 through XWayland (GNOME Shell mirrors it to native windows both ways)";
#if PB_HAVE_GNOME
                if (needs != Needs::clipboardOnly) {
                    // Our Shell extension sees Ctrl+V and the focus window of every window, XWayland's too.
                    auto keys = gnome::ShellKeysConnection::open(sessionQueryLimit);
                    if (keys) {
                        b.gnomeKeys = keys.take();
                        b.gnomeWorkspace = std::make_unique<gnome::GnomeWorkspace>(b.gnomeKeys);
                        desktop->workspace_ = b.gnomeWorkspace.get();
#if PB_HAVE_ATSPI
                        // Native windows' titles too, which XWayland's window manager never sees.
                        frontTitle = [keys = b.gnomeKeys]() -> std::optional<std::string> {
                            const auto window = keys->focusWindow();
                            return window ? std::optional<std::string>(window->title) : std::nullopt;
                        };
#endif
                        keyRoute = "gnome (our Shell extension; native and XWayland windows)";
                        frontmost = "GNOME Shell's focus window, through our extension";
                    } else {
                        log::warn("desktop: no key route to native windows: %s", keys.failure().c_str());
                        keyRouteMissing = keys.code();
                    }
                }
#endif
                break;
            case CompositorFamily::other: clipboard = "x11 through XWayland"; break;
            }
        }
#if PB_HAVE_KDE
        // KWin: its global shortcuts catch Ctrl+V in native and XWayland windows alike.
        if (compositor.family == CompositorFamily::kwin && needs != Needs::clipboardOnly) {
            if (auto kde = kde::KdeDesktop::connect()) {
                b.kde = kde.take();
                desktop->workspace_ = &b.kde->workspace();
                frontmost = "kde (KWin script)";
#if PB_HAVE_ATSPI
                // KWin's caption of the active window names native windows too.
                frontTitle = [session = &b.kde->session()]() -> std::optional<std::string> {
                    auto window = session->activeWindow();
                    return window ? std::optional(window->caption) : std::nullopt;
                };
#endif
                if (auto missing = b.kde->session().keysUnavailable()) {
                    // No passed Ctrl+V could be given back: the X11 keyboard keeps XWayland windows served.
                    keyRouteMissing = *missing;
                    if (keyboard == "x11") keyboard = "x11 through XWayland, XWayland windows only (no KWin fake input)";
                    log::warn("desktop: without KWin's fake input Ctrl+V is taken in XWayland windows only");
                } else {
                    b.kdeKeyboard = true;
                    keyRoute = "kde (kglobalaccel Ctrl+V while armed, KWin fake input)";
                }
            } else {
                log::warn("desktop: KDE's keyboard route is unavailable: %s", kde.failure().c_str());
            }
        }
#endif
#if PB_HAVE_WAYLAND_KEYS
        // wlroots: an input method's keyboard grab sees every window's keys, native or XWayland;
        // the front window comes from the compositor, here sway's tree.
        // Without XWayland there is no clipboard yet either: that comes first.
        if (compositor.family == CompositorFamily::wlroots && needs != Needs::clipboardOnly &&
            desktop->backend_ == "x11") {
            b.swayIpc = sway::SwayIpc::fromEnvironment();
            if (b.swayIpc) {
                keyRoute = "the seat's keyboard through an input method grab (opened with the main loop)";
                frontmost = "sway's tree, where the input method grab opens";
#if PB_HAVE_ATSPI
                // With sway's front window, native windows' titles too; asked on the accessibility worker.
                frontTitle = [front = sway::SwayWorkspace(*b.swayIpc)] { return front.frontWindowTitle(); };
#endif
            } else {
                log::warn("desktop: a wlroots compositor other than sway: no front window for native windows, so "
                          "no key route to them");
            }
        }
#endif
        // Without a route the X11 tap on XWayland sees XWayland windows only, and stays, since
        // those windows still count on it.
        if (!keyRoute.empty()) {
            keyboard = keyRoute;
        } else {
            b.windowsOutOfReach = keyRouteMissing.value_or(StatusReason::noKeyRouteForWaylandWindows);
            if (keyboard == "x11")
                keyboard = "x11 through XWayland, XWayland windows only (no route to native Wayland windows)";
            log::warn("desktop: key interception and the frontmost application reach XWayland windows only; a "
                      "Ctrl+V in a native Wayland window passes untouched");
        }
    }
#if PB_HAVE_ATSPI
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
    log::info("desktop: %s, because %s (clipboard: %s; frontmost application: %s; accessibility: %s; keyboard: %s)",
              desktop->backend_.c_str(), desktop->reason_.c_str(), clipboard.c_str(), frontmost.c_str(),
              accessibility.c_str(), keyboard.c_str());
    return desktop;
}

Platform Desktop::platform(Scheduler& scheduler) {
#if PB_HAVE_X11
    if (backends_->x11) eventTaps_ = &backends_->x11->eventTaps(scheduler);
#endif
#if PB_HAVE_KDE
    if (backends_->kdeKeyboard) eventTaps_ = &backends_->kde->eventTaps(scheduler);
#endif
#if PB_HAVE_WAYLAND_CLIPBOARD
    // The marker known for every selection before a key waits on it (markerNow), as on X11.
    if (backends_->wayland) backends_->wayland->watch(std::string(markerType));
#endif
#if PB_HAVE_WAYLAND_KEYS
    if (backends_->swayIpc && !backends_->seatTried) {
        backends_->seatTried = true;
        if (auto seat = wayland::SeatKeyboard::open({}, scheduler)) {
            backends_->swayWorkspace = std::make_unique<sway::SwayWorkspace>(*backends_->swayIpc);
            sway::SwayWorkspace* front = backends_->swayWorkspace.get();
            backends_->seatTaps = std::make_unique<wayland::InputMethodEventTaps>(
                seat.take(), [front]() -> std::optional<ProcessId> {
                    if (auto application = front->frontmostApplication()) return application->pid;
                    return std::nullopt;
                });
            backends_->windowsOutOfReach.reset();
            log::info("keyboard: every window's keys through an input method grab while armed or pasting; the "
                      "front window from sway");
        } else {
            log::warn("keyboard: no input method grab: %s; XWayland windows only", seat.failure().c_str());
            backends_->windowsOutOfReach = seat.code().value_or(StatusReason::noKeyRouteForWaylandWindows);
        }
    }
    if (backends_->seatTaps) {
        workspace_ = backends_->swayWorkspace.get();
        eventTaps_ = backends_->seatTaps.get();
    }
#endif
#if PB_HAVE_GNOME
    if (backends_->gnomeKeys) {
        if (!backends_->gnomeTaps)
            backends_->gnomeTaps = std::make_unique<gnome::GnomeEventTaps>(backends_->gnomeKeys, scheduler);
        eventTaps_ = backends_->gnomeTaps.get();
    }
#endif
    if (backends_->windowsOutOfReach) {
        if (!backends_->partialTaps)
            backends_->partialTaps = std::make_unique<PartialEventTaps>(*eventTaps_, *backends_->windowsOutOfReach);
        eventTaps_ = backends_->partialTaps.get();
    }
    return Platform{*accessibility_, *pasteboard_, *workspace_, *eventTaps_, scheduler};
}

bool Desktop::keepClipboardAfterExit() {
#if PB_HAVE_WAYLAND_CLIPBOARD
    if (backends_->wayland)
        return backends_->wayland->keepAfterExit() != wayland::DataControlPasteboard::KeptAfterExit::lost;
#endif
#if PB_HAVE_X11
    if (backends_->x11) return backends_->x11->keepClipboardAfterExit() != x11::KeptClipboard::lost;
#endif
    return true;
}

}  // namespace pb::desktop
