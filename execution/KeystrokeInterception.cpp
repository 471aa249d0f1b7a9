// SPDX-License-Identifier: Apache-2.0
#include "execution/KeystrokeInterception.h"

#include "execution/PasteShortcut.h"
#include "platform/Log.h"

namespace pb {

namespace {

// Decides for each tapped input event whether the application gets it, and turns a swallowed paste
// shortcut into a paste. event() does the quick checks on the spot, marks the state busy and
// captures pid, revision and change count; the composer look-up runs in the background, and
// continueKeyboardPaste() picks the result up on the main thread if the captured values still
// hold. ensureTap() has to run repeatedly, as it installs or removes the tap to follow the
// accessibility permission.
constexpr std::uint64_t watchedEventMask() {
    std::uint64_t mask = 0;
    for (std::uint32_t type : {event_type::keyDown, event_type::keyUp, event_type::leftMouseDown,
                               event_type::rightMouseDown, event_type::otherMouseDown})
        if (type < 64) mask |= std::uint64_t{1} << type;
    return mask;
}
// Bits 1, 3, 10, 11 and 25 for the five types: 0x2 + 0x8 + 0x400 + 0x800 + 0x2000000.
static_assert(watchedEventMask() == 0x2000C0A);

bool isPress(std::uint32_t type) {
    return type == event_type::keyDown || type == event_type::leftMouseDown || type == event_type::rightMouseDown ||
           type == event_type::otherMouseDown;
}

}  // namespace

KeystrokeInterception::KeystrokeInterception(ExecutionState& state, Platform platform, StagedPaste& staged,
                                             PasteCompletion& completion, std::function<void(bool)> statusChanged)
    : state_(state),
      platform_(platform),
      staged_(staged),
      completion_(completion),
      statusChanged_(std::move(statusChanged)) {
    state_.onShortcutNeeded = [this](bool needed) { shortcutNeeded(needed); };
}

// The callback holds `this`, and the state may change after this object is gone.
KeystrokeInterception::~KeystrokeInterception() { state_.onShortcutNeeded = nullptr; }

void KeystrokeInterception::shortcutNeeded(bool needed) {
    // A tap that grabs the shortcut (the X11 keyboard) grabs only while `needed`, so
    // the user's Command-V is untouched otherwise; it watches presses only while busy.
    // Once per arm and once when no longer needed, not on every change of the busy state.
    if (needed != shortcutWatched_ || (needed && state_.arms() != loggedArm_))
        log::debug("keyboard: the paste shortcut is %s", needed ? "watched" : "not needed");
    shortcutWatched_ = needed;
    loggedArm_ = state_.arms();
    if (tap_) tap_->setInterest(needed, state_.busy());
}

void KeystrokeInterception::ensureTap() {
    const bool trusted = platform_.accessibility.isProcessTrusted();
    if (trusted && !tap_) {
        tap_ = platform_.eventTaps.createTap(watchedEventMask(), [this](std::uint32_t type, const InputEvent& input) {
            return event(type, input);
        });
        if (tap_) {
            tapSource_ = tap_->addToMainLoop();
            tap_->enable(true);
            // A bundle may have been armed before there was a tap; shortcutNeeded() heard of it
            // then, but had no tap to tell.
            tap_->setInterest(state_.shortcutNeeded(), state_.busy());
            log::info("keyboard: tap installed");
            // Forgotten, so that a later refusal is logged even if its cause is the same.
            refusal_.reset();
        } else if (const StatusReason why = platform_.eventTaps.noTapReason(); refusal_ != why) {
            // Tried again every 2 s: said once, and again only when the cause changes.
            log::warn("keyboard: the desktop refused a tap (%.*s); trying again every 2 s",
                      static_cast<int>(reasonCode(why).size()), reasonCode(why).data());
            refusal_ = why;
        }
    } else if (!trusted) {
        if (tap_) {
            tap_->enable(false);
            log::info("keyboard: tap removed: no longer trusted");
        }
        // The source came from the tap, so it goes first.
        tapSource_.reset();
        tap_.reset();
    }
    statusChanged_(false);
}

void KeystrokeInterception::enable() {
    if (tap_ && platform_.accessibility.isProcessTrusted()) tap_->enable(true);
}

bool KeystrokeInterception::ready() const {
    // windowsOutOfReach() holds a reason when some window is beyond the tap, so an enabled tap
    // alone is not enough.
    return tap_ && tap_->isEnabled() && !platform_.eventTaps.windowsOutOfReach();
}

void KeystrokeInterception::suspend(bool on) {
    if (!tap_) return;
    tap_->suspend(on);
    if (on)
        log::info("keyboard: the process stops: the user's input is let go");
    else
        log::info("keyboard: the process goes on: the paste shortcut is %s",
                  state_.shortcutNeeded() ? "watched again" : "not needed");
}

StatusReason KeystrokeInterception::notReadyReason() const {
    if (!tap_) return platform_.eventTaps.noTapReason();
    // A tap that is off says why first: turning it on is the one thing within reach.
    if (!tap_->isEnabled()) return tap_->disabledReason();
    return platform_.eventTaps.windowsOutOfReach().value_or(tap_->disabledReason());
}

bool KeystrokeInterception::event(std::uint32_t type, const InputEvent& input) {
    constexpr bool pass = true;
    constexpr bool drop = false;

    // Comes first: our own events must neither count as the user acting nor be taken for a new
    // shortcut.
    if (input.integerField(EventField::sourceUserData) == syntheticEventTag) return pass;
    if (type == event_type::tapDisabledByTimeout) {
        enable();
        return pass;
    }
    if (type == event_type::tapDisabledByUserInput) {
        // Unlike a timeout, this does not call enable(); it forces a status report instead.
        statusChanged_(true);
        return pass;
    }
    const auto key = static_cast<Key>(input.integerField(EventField::keyboardKeycode));
    // The application never saw the key-down, so its key-up is dropped too, once; the modifiers
    // are not asked for, since Command may be released first.
    if (type == event_type::keyUp && key == Key::v && suppressKeyUp_) {
        suppressKeyUp_ = false;
        return drop;
    }
    const bool shortcut =
        type == event_type::keyDown &&
        isPasteShortcut(key, (input.flags & event_flag::command) != 0,
                        (input.flags & (event_flag::option | event_flag::control | event_flag::shift)) != 0);
    // A held V repeats its key-down. Dropped before the busy test, the repeats do not raise the
    // input revision, which would count as the user acting against the very paste they belong to.
    if (shortcut && suppressKeyUp_ && input.integerField(EventField::keyboardAutorepeat) != 0) return drop;
    if (state_.busy()) {
        // Counted before the drop below: a fresh Command-V during a stage is swallowed, yet still
        // counts as the user acting.
        if (isPress(type)) state_.userActed();
        if (shortcut && state_.stageOnClipboard()) {
            // The clipboard holds one of our stages, not what the user copied.
            suppressKeyUp_ = true;
            return drop;
        }
    }
    // While busy with no stage on the clipboard, the shortcut goes through to the application.
    if (!shortcut || state_.busy() || !state_.armed()) return pass;
    const auto front = platform_.workspace.frontmostApplication();
    if (!front) return pass;
    const auto application = PasteApplication::fromBundleID(front->bundleIdentifier);
    if (!application) return pass;
    const PasteBundle& armed = *state_.armed();
    if (platform_.pasteboard.markerNow() != armed.id) {
        log::info("keyboard: paste shortcut in %s passes: the clipboard holds no marker of bundle %s (yet)",
                  front->bundleIdentifier.value_or("").c_str(), armed.id.c_str());
        return pass;
    }

    log::info("keyboard: paste shortcut in %s taken for bundle %s", front->bundleIdentifier.value_or("").c_str(),
              armed.id.c_str());
    suppressKeyUp_ = true;
    // Busy before the look-up starts: presses during it then raise the revision above the one
    // captured here.
    state_.setBusy(true);
    startKeyboardPaste(KeyboardPaste{front->pid, *application, front->bundleIdentifier == codexBundleID,
                                     state_.inputRevision(), platform_.pasteboard.changeCount(), armed});
    return drop;
}

void KeystrokeInterception::startKeyboardPaste(KeyboardPaste captured) {
    // The look-up blocks on another process: off the main thread, with copies.
    const Platform services = platform_;
    // `mutable` lets the captured bundle be moved on to the main thread after the look-up has read
    // it.
    services.scheduler.runInBackground([this, services, captured = std::move(captured)]() mutable {
        auto destination =
            focusedPasteDestination(services.accessibility, captured.pid, captured.application, captured.isCodex);
        services.scheduler.postToMain([this, captured = std::move(captured), destination = std::move(destination)] {
            continueKeyboardPaste(captured, destination);
        });
    });
}

void KeystrokeInterception::continueKeyboardPaste(const KeyboardPaste& captured,
                                                  const std::optional<PasteDestination>& destination) {
    // The look-up took time, so the captured values are tested again. No host request stands
    // behind a keyboard paste, hence no id and no message.
    if (!staged_.canContinue(captured.pid, captured.revision, captured.changeCount)) {
        completion_.finish(std::nullopt, std::nullopt);
    } else if (destination) {
        staged_.start(captured.bundle, *destination, captured.revision, std::nullopt);
    } else {
        // Not a composer we serve: give the application the keystroke we swallowed.
        log::info("keyboard: no composer of ours has focus; the keystroke goes on to the application");
        staged_.sendPaste(captured.pid);
        completion_.finish(std::nullopt, std::nullopt);
    }
}

}  // namespace pb
