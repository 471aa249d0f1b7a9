// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "destination/Assistant.h"
#include "platform/PasteboardItem.h"
#include "protocol/PasteBundle.h"

namespace pb {

// One step of a staged paste: what one pasteboard write followed by one paste
// keystroke puts into the composer. A plain value; files are read only by contents().
class PasteStage {
public:
    // All screenshots at once, as file references.
    struct Files {
        std::vector<std::string> paths;
        friend bool operator==(const Files&, const Files&) = default;
    };
    // One screenshot, as PNG data.
    struct Image {
        std::string path;
        friend bool operator==(const Image&, const Image&) = default;
    };
    // All screenshots drawn into one PNG.
    struct CombinedImages {
        std::vector<std::string> paths;
        friend bool operator==(const CombinedImages&, const CombinedImages&) = default;
    };
    // The notes, as plain text, exactly as the host sent them.
    struct Notes {
        std::string text;
        friend bool operator==(const Notes&, const Notes&) = default;
    };
    using Alternative = std::variant<Files, Image, CombinedImages, Notes>;

    static PasteStage files(std::vector<std::string> paths) { return PasteStage(Files{std::move(paths)}); }
    static PasteStage image(std::string path) { return PasteStage(Image{std::move(path)}); }
    static PasteStage combinedImages(std::vector<std::string> paths) { return PasteStage(CombinedImages{std::move(paths)}); }
    static PasteStage notes(std::string text) { return PasteStage(Notes{std::move(text)}); }

    const Alternative& alternative() const { return alternative_; }

    // What this stage writes to the pasteboard, reading its files now; nothing
    // when any part of it cannot be produced. Each item carries one type.
    std::optional<std::vector<PasteboardObject>> contents() const;

    friend bool operator==(const PasteStage&, const PasteStage&) = default;

private:
    explicit PasteStage(Alternative alternative) : alternative_(std::move(alternative)) {}

    Alternative alternative_;
};

// The stages a bundle is pasted in, in paste order. Touches no file.
std::vector<PasteStage> stages(const PasteBundle& bundle, Assistant assistant, bool usingFileReferences);

}  // namespace pb
