#include "bridge/WriteClipboardMode.h"

#include "content/RichClipboardItem.h"
#include "protocol/Command.h"

namespace pb {

int runWriteClipboard(LineReader& input, Pasteboard& pasteboard) {
    auto line = input.next();
    if (!line || line->overlong) return 1;
    auto bundle = decodeBundle(line->text);
    if (!bundle || !bundle->valid()) return 1;
    auto item = richClipboardItem(*bundle);
    auto* made = std::get_if<PasteboardItem>(&item);
    if (!made) return 1;
    return pasteboard.clearAndWrite({std::move(*made)}, ClipboardHistory::record) ? 0 : 1;
}

}  // namespace pb
