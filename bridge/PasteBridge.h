#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Event.h"
#include "bridge/PasteBundle.h"
#include "content/PasteStage.h"
#include "destination/PasteApplication.h"
#include "destination/PasteDestination.h"
#include "platform/Platform.h"

namespace pb {

// The one owner of the bridge's mutable state. Everything here runs on the
// main thread; background work gets copies and posts its result back.
class PasteBridge {
public:
    // `writeLine` receives each protocol line, LF included, and must flush it.
    // `exitProcess` ends the process with status 0 (in tests: stops the world).
    PasteBridge(Platform platform, std::function<void(std::string_view)> writeLine, std::function<void()> exitProcess);
    ~PasteBridge();
    PasteBridge(const PasteBridge&) = delete;
    PasteBridge& operator=(const PasteBridge&) = delete;

    // Start-up: install the tap, report twice, then keep the tap healthy every 2 seconds.
    void start();

    void handle(std::string line);
    void status(bool force = false);

    // Keystroke interception.
    void ensureTap();
    bool event(std::uint32_t type, const InputEvent& event);
    void shutdown();

    // Staged paste.
    bool canContinue(ProcessId pid, std::uint64_t revision, std::int64_t changeCount);
    void paste(const PasteBundle& bundle, const PasteDestination& destination, std::uint64_t revision,
               const std::optional<std::string>& requestId);
    bool sendPaste(ProcessId pid);

    // Automatic paste: one attempt; later ones are scheduled by itself.
    void automaticPaste(const PasteBundle& bundle, const std::string& requestId, Scheduler::TimePoint deadline);

    // Completion.
    void finish(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                std::int64_t count = 0);
    void restoreClipboard();

private:
    struct ClipboardSwap {
        std::vector<PasteboardItem> items;
        std::int64_t changeCount = 0;
    };

    // What a keyboard paste captured when it swallowed the keystroke.
    struct KeyboardPaste {
        ProcessId pid;
        PasteApplication application;
        bool isCodex;
        std::uint64_t revision;
        std::int64_t changeCount;
        PasteBundle bundle;
    };
    void startKeyboardPaste(KeyboardPaste captured);
    void continueKeyboardPaste(const KeyboardPaste& captured, const std::optional<PasteDestination>& destination);

    // A staged paste in flight: what each delayed step hands to the next.
    struct PasteRun {
        std::vector<PasteStage> stages;
        std::size_t next = 0;  // the first stage not yet pasted
        PasteDestination destination;
        std::uint64_t revision = 0;
        std::int64_t changeCount = 0;  // what the next step expects to find
        std::vector<PasteboardItem> savedItems;
        std::optional<std::string> requestId;
        std::int64_t imageCount = 0;
    };
    void pasteNext(PasteRun run);
    void afterPause(PasteRun run);

    void focusedForAutomaticPaste(const PasteBundle& bundle, const std::string& requestId,
                                  Scheduler::TimePoint deadline, ProcessId pid, std::uint64_t revision,
                                  std::int64_t changeCount, const std::optional<PasteDestination>& snapshot);
    void retryAutomaticPaste(const PasteBundle& bundle, const std::string& requestId, Scheduler::TimePoint deadline,
                             std::string_view messageAtDeadline);

    // Tells the tap what it must see now that being armed or busy may have changed.
    void updateTapInterest();
    void report(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                std::int64_t count);
    void emit(const Event& event);
    void scheduleTapHealth();

    Platform platform;
    std::function<void(std::string_view)> writeLine;
    std::function<void()> exitProcess;

    std::optional<PasteBundle> bundle;
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> tapSource;
    bool busy = false;
    bool suppressKeyUp = false;
    std::string previousStatus;
    Pasteboard& pasteboard;
    std::uint64_t inputRevision = 0;
    std::optional<ClipboardSwap> clipboardSwap;
    bool stopped = false;
};

}  // namespace pb
