// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "destination/Assistant.h"

namespace pb {

// What the bridge knows of a focused element when judging it as an
// assistant's message box.
struct Composer {
    std::string role;                      // e.g. "AXTextArea"
    std::vector<std::string> identifiers;  // web DOM identifier, then accessibility identifier; no empty ones
    std::vector<std::string> classes;      // web DOM class names as reported
    std::vector<std::string> labels;       // description, title, help, placeholder; no empty ones

    // Whether this is `assistant`'s composer. With `isCodex`, any text area or
    // ProseMirror editor counts, unless a refusal word (editor, terminal,
    // search...) says otherwise.
    bool matches(Assistant assistant, bool isCodex = false) const;
    // Whether this is the Codex application's own composer.
    bool isCodexComposer() const;

    friend bool operator==(const Composer&, const Composer&) = default;
};

// How strongly an element looks like a composer: 30 (known composer
// identifier or class), 20 (ProseMirror editor), 10 (plain text area) or 0.
int composerScore(std::string_view role, const std::vector<std::string>& classes, std::string_view identifier,
                  std::string_view description);

}  // namespace pb
