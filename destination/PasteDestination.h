// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "destination/Assistant.h"
#include "destination/Composer.h"
#include "destination/PasteApplication.h"
#include "destination/Url.h"
#include "platform/Accessibility.h"
#include "platform/ProcessId.h"

namespace pb {

// Where a paste would land: a supported assistant's composer with keyboard
// focus. Copies share the elements; a fresh snapshot replaces an old one.
struct PasteDestination {
    ProcessId pid = 0;
    PasteApplication application;
    bool isCodex = false;
    Assistant assistant{};
    Element window;
    Element focused;        // the composer
    Element webArea;        // the page around the composer; null outside browsers
    std::optional<Url> url;  // the page's address; absent outside browsers
    Composer composer;

    // Whether `other` is still the same destination: same assistant, address,
    // window and (when both have one) web area, and the same focused element or
    // one that shares an identifier or, failing that, a label with it.
    bool matches(const PasteDestination& other) const { return !differenceFrom(other); }
    // What tells `other` apart, with the values compared, for the log; nothing when it matches.
    std::optional<std::string> differenceFrom(const PasteDestination& other) const;
};

// The focused composer of process `pid`, or nothing when focus is anywhere
// else or the process does not answer. Blocks on the target application (each
// request bounded by a 0.15 s time-out): call it off the main thread.
std::optional<PasteDestination> focusedPasteDestination(Accessibility& accessibility, ProcessId pid,
                                                        PasteApplication application, bool isCodex);

}  // namespace pb
