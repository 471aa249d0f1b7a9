// SPDX-License-Identifier: Apache-2.0
#include "bridge/WriteClipboardMode.h"

#include "content/RichClipboardItem.h"
#include "protocol/Command.h"

namespace pb {

int runWriteClipboard(LineReader& input, Pasteboard& pasteboard, std::string* why, std::string_view refused) {
    auto fail = [&](std::string cause) {
        if (why) *why = std::move(cause);
        return 1;
    };
    auto line = input.next();
    if (!line) return fail("no bundle line on standard input");
    if (line->overlong) return fail("the bundle line is longer than " + std::to_string(maxLineBytes) + " bytes");
    LineProblem problem{};
    auto bundle = decodeBundle(line->text, &problem);
    if (!bundle) return fail("the line is not a bundle object: " + std::string(problemCode(problem)));
    if (const auto invalid = bundle->problem())
        return fail("the bundle is not usable: " + std::string(problemCode(*invalid)));
    auto item = richClipboardItem(*bundle);
    if (const auto* error = std::get_if<ReadError>(&item)) return fail("cannot read " + error->message());
    if (!pasteboard.clearAndWrite({std::move(std::get<PasteboardItem>(item))}, ClipboardHistory::record))
        return fail(std::string(refused));
    return 0;
}

}  // namespace pb
