// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include "destination/Assistant.h"

namespace pb {

// The Codex desktop application's bundle identifier: the one destination of automatic pastes.
inline constexpr std::string_view codexBundleID = "com.openai.codex";

// What kind of supported application is frontmost: an assistant's own desktop
// application, or a known browser whose page decides the assistant.
class PasteApplication {
public:
    static PasteApplication desktop(Assistant assistant) { return PasteApplication(Kind::desktop, assistant); }
    static PasteApplication browser(bool chromium = false) {
        return PasteApplication(Kind::browser, Assistant::chatGPT, chromium);
    }
    // Nothing for an absent or unsupported bundle identifier (compared exactly).
    static std::optional<PasteApplication> fromBundleID(std::optional<std::string_view> bundleID);

    bool isBrowser() const { return kind_ == Kind::browser; }
    // Chromium's browser process reads the clipboard's text itself when the
    // paste key arrives, before its page asks: that read pastes nothing.
    bool readsTextOnThePasteKey() const { return chromium_; }
    // The assistant of a desktop application; nothing for a browser.
    std::optional<Assistant> desktopAssistant() const {
        return kind_ == Kind::desktop ? std::optional(assistant_) : std::nullopt;
    }

    friend bool operator==(const PasteApplication& a, const PasteApplication& b) {
        return a.kind_ == b.kind_ && (a.kind_ == Kind::browser || a.assistant_ == b.assistant_);
    }

private:
    enum class Kind { desktop, browser };
    PasteApplication(Kind kind, Assistant assistant, bool chromium = false)
        : kind_(kind), assistant_(assistant), chromium_(chromium) {}
    Kind kind_;
    Assistant assistant_;
    bool chromium_;
};

}  // namespace pb
