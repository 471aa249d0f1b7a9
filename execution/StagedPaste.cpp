#include "bridge/Constants.h"
#include "bridge/PasteBridge.h"
#include "execution/PasteShortcut.h"

namespace pb {

bool PasteBridge::canContinue(ProcessId pid, std::uint64_t revision, std::int64_t changeCount) {
    if (revision != inputRevision) return false;
    if (changeCount != pasteboard.changeCount()) return false;
    if (!platform.accessibility.isProcessTrusted()) return false;
    const auto front = platform.workspace.frontmostApplication();
    return front && front->pid == pid;
}

bool PasteBridge::sendPaste(ProcessId pid) {
    auto down = platform.eventTaps.createKeyboardEvent(vKeyCode, true);
    if (!down) return false;
    auto up = platform.eventTaps.createKeyboardEvent(vKeyCode, false);
    if (!up) return false;
    for (InputEvent* key : {&*down, &*up}) {
        // Exactly Command: a modifier left over from the source would change the shortcut.
        key->flags = event_flag::command;
        key->setIntegerField(EventField::sourceUserData, syntheticEventTag);
        platform.eventTaps.postToPid(pid, *key);
    }
    return true;
}

}  // namespace pb
