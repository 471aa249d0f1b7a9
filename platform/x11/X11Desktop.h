// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/EventTaps.h"
#include "platform/Opened.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "platform/x11/ClipboardLimits.h"
#include "platform/x11/KeptClipboard.h"

namespace pb::x11 {

// The X11 desktop's services, on one connection used from the main thread.
class X11Desktop {
public:
    struct Options {
        std::string display;  // empty: $DISPLAY
        ClipboardLimits clipboard;
    };

    // Fails, saying why, when no display can be reached (or it lacks XFixes).
    static Opened<X11Desktop> connect(const Options& options = {});
    ~X11Desktop();

    Pasteboard& pasteboard();
    Workspace& workspace();
    // The keyboard: taps deliver on `main`'s main thread, and while the logic
    // decides a key the pasteboard answers the bundle marker from what it already
    // knows of the clipboard's owner. Made on first use; later calls return the same.
    EventTaps& eventTaps(Scheduler& main);

    // Call before the process ends, in every mode: an X11 selection vanishes with
    // its owner, so what we own is handed to the clipboard manager or served on by
    // a background owner (BackgroundOwner.h). Returns once that is in place. The
    // pasteboard writes nothing afterwards.
    KeptClipboard keepClipboardAfterExit();

private:
    struct Services;
    explicit X11Desktop(std::unique_ptr<Services> services);
    std::unique_ptr<Services> services_;
};

}  // namespace pb::x11
