#include "bridge/Constants.h"
#include "bridge/PasteBridge.h"
#include "execution/PasteShortcut.h"

namespace pb {

namespace {

constexpr std::uint64_t watchedEventMask() {
    std::uint64_t mask = 0;
    for (std::uint32_t type : {event_type::keyDown, event_type::keyUp, event_type::leftMouseDown,
                               event_type::rightMouseDown, event_type::otherMouseDown})
        if (type < 64) mask |= std::uint64_t{1} << type;
    return mask;
}
static_assert(watchedEventMask() == 0x2000C0A);

bool isPress(std::uint32_t type) {
    return type == event_type::keyDown || type == event_type::leftMouseDown || type == event_type::rightMouseDown ||
           type == event_type::otherMouseDown;
}

}  // namespace

void PasteBridge::ensureTap() {
    const bool trusted = platform.accessibility.isProcessTrusted();
    if (trusted && !tap) {
        tap = platform.eventTaps.createTap(watchedEventMask(), [this](std::uint32_t type, const InputEvent& input) {
            return event(type, input);
        });
        if (tap) {
            tapSource = tap->addToMainLoop();
            tap->enable(true);
            updateTapInterest();
        }
    } else if (!trusted) {
        if (tap) tap->enable(false);
        tapSource.reset();
        tap.reset();
    }
    status(false);
}

bool PasteBridge::event(std::uint32_t type, const InputEvent& input) {
    constexpr bool pass = true;
    constexpr bool drop = false;

    if (input.integerField(EventField::sourceUserData) == syntheticEventTag) return pass;
    if (type == event_type::tapDisabledByTimeout) {
        if (tap && platform.accessibility.isProcessTrusted()) tap->enable(true);
        return pass;
    }
    if (type == event_type::tapDisabledByUserInput) {
        status(true);
        return pass;
    }
    const auto key = static_cast<Key>(input.integerField(EventField::keyboardKeycode));
    if (type == event_type::keyUp && key == Key::v && suppressKeyUp) {
        suppressKeyUp = false;
        return drop;
    }
    const bool shortcut =
        type == event_type::keyDown &&
        isPasteShortcut(key, (input.flags & event_flag::command) != 0,
                        (input.flags & (event_flag::option | event_flag::control | event_flag::shift)) != 0);
    if (shortcut && suppressKeyUp && input.integerField(EventField::keyboardAutorepeat) != 0) return drop;
    if (busy) {
        if (isPress(type)) ++inputRevision;
        if (shortcut && clipboardSwap) {
            // The clipboard holds one of our stages, not what the user copied.
            suppressKeyUp = true;
            return drop;
        }
    }
    if (!shortcut || busy || !bundle) return pass;
    const auto front = platform.workspace.frontmostApplication();
    if (!front) return pass;
    const auto application = PasteApplication::fromBundleID(front->bundleIdentifier);
    if (!application) return pass;
    if (pasteboard.string(markerType) != bundle->id) return pass;

    suppressKeyUp = true;
    busy = true;
    updateTapInterest();
    startKeyboardPaste(KeyboardPaste{front->pid, *application, front->bundleIdentifier == codexBundleID,
                                     inputRevision, pasteboard.changeCount(), *bundle});
    return drop;
}

void PasteBridge::updateTapInterest() {
    if (tap) tap->setInterest(bundle.has_value() || busy, busy);
}

void PasteBridge::startKeyboardPaste(KeyboardPaste captured) {
    // The look-up blocks on another process: off the main thread, with copies.
    const Platform services = platform;
    services.scheduler.runInBackground([this, services, captured = std::move(captured)]() mutable {
        auto destination =
            focusedPasteDestination(services.accessibility, captured.pid, captured.application, captured.isCodex);
        services.scheduler.postToMain([this, captured = std::move(captured), destination = std::move(destination)] {
            continueKeyboardPaste(captured, destination);
        });
    });
}

void PasteBridge::continueKeyboardPaste(const KeyboardPaste& captured,
                                        const std::optional<PasteDestination>& destination) {
    if (!canContinue(captured.pid, captured.revision, captured.changeCount)) {
        finish(std::nullopt, std::nullopt);
    } else if (destination) {
        paste(captured.bundle, *destination, captured.revision, std::nullopt);
    } else {
        // Not a composer we serve: give the application the keystroke we swallowed.
        sendPaste(captured.pid);
        finish(std::nullopt, std::nullopt);
    }
}

void PasteBridge::shutdown() {
    restoreClipboard();
    stopped = true;
    exitProcess();
}

}  // namespace pb
