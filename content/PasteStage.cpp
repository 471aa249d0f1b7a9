// SPDX-License-Identifier: Apache-2.0
#include "content/PasteStage.h"

#include "content/FileRead.h"
#include "content/NotesFilter.h"
#include "content/PngPreview.h"

namespace pb {
namespace {

using Contents = std::optional<std::vector<PasteboardObject>>;

Contents oneItem(std::string_view type, Bytes data) {
    PasteboardItem item;
    item.setData(type, std::move(data));
    return std::vector<PasteboardObject>{std::move(item)};
}

// Passes the paths on without reading them, so unlike the image overloads this one has no failure
// result.
Contents contentsOf(const PasteStage::Files& stage) {
    std::vector<PasteboardObject> objects;
    objects.reserve(stage.paths.size());
    for (const auto& path : stage.paths) objects.emplace_back(FileReference{path});
    return objects;
}

Contents contentsOf(const PasteStage::Image& stage) {
    auto read = readWholeFile(stage.path);
    // The error number is dropped here; the caller learns only that the stage has no contents.
    if (!std::holds_alternative<Bytes>(read)) return std::nullopt;
    return oneItem(pasteboard_type::png, std::get<Bytes>(std::move(read)));
}

Contents contentsOf(const PasteStage::CombinedImages& stage) {
    std::vector<Bytes> images;
    images.reserve(stage.paths.size());
    for (const auto& path : stage.paths) {
        auto read = readWholeFile(path);
        // One unreadable file gives up the whole stage, so a combined picture never goes out with
        // a screenshot missing.
        if (!std::holds_alternative<Bytes>(read)) return std::nullopt;
        images.push_back(std::get<Bytes>(std::move(read)));
    }
    auto combined = pngPreview(images);
    if (!combined) return std::nullopt;
    return oneItem(pasteboard_type::png, std::move(*combined));
}

Contents contentsOf(const PasteStage::Notes& stage) {
    return oneItem(pasteboard_type::plainText, Bytes(stage.text));
}

}  // namespace

std::optional<std::vector<PasteboardObject>> PasteStage::contents() const {
    // The type held picks the overload, so a new alternative without its own contentsOf does not
    // compile.
    return std::visit([](const auto& stage) { return contentsOf(stage); }, alternative_);
}

// File references win over the assistant's own rule. Three files make one stage as references, one
// combined stage for gemini without them, and three image stages otherwise; notes worth pasting
// add one more at the end.
std::vector<PasteStage> stages(const PasteBundle& bundle, Assistant assistant, bool usingFileReferences) {
    std::vector<PasteStage> list;
    if (usingFileReferences) {
        list.push_back(PasteStage::files(bundle.files));
    } else if (assistant == Assistant::gemini && bundle.files.size() > 1) {
        // Takes two files or more; a single one goes to the branch below, where its bytes are
        // pasted as read.
        list.push_back(PasteStage::combinedImages(bundle.files));
    } else {
        for (const auto& path : bundle.files) list.push_back(PasteStage::image(path));
    }
    if (shouldPasteText(bundle.text)) list.push_back(PasteStage::notes(bundle.text));
    return list;
}

}  // namespace pb
