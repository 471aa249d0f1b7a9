// SPDX-License-Identifier: Apache-2.0
#include <simdjson.h>

#include "protocol/Command.h"
#include "protocol/JsonNumbers.h"

namespace pb {
namespace {

using simdjson::dom::element;

// Decodes a JSON line into a Command or a PasteBundle. Both public decoders pass parseLine() a
// lambda that reads the root element; parseLine() chooses the parser and, when a number was
// refused, tries once more with numbers zeroed. Elements point into the parser's memory and die
// with its next parse, so strings are copied out before the lambda returns. The reported problem
// means something only when the result is empty, since a successful second try leaves an earlier
// value behind.
std::optional<std::string> stringOf(element value) {
    std::string_view text;
    if (value.get_string().get(text)) return std::nullopt;
    return std::string(text);
}

// All three keys are required, in any order, and null counts as a wrong type. When a key is
// repeated, the last value wins, but a wrong type in any of them fails the bundle.
std::optional<PasteBundle> bundleOf(element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object)) return std::nullopt;
    std::optional<std::string> id, text;
    std::optional<std::vector<std::string>> files;
    for (auto field : object) {
        if (field.key == "id") {
            if (!(id = stringOf(field.value))) return std::nullopt;
        } else if (field.key == "text") {
            if (!(text = stringOf(field.value))) return std::nullopt;
        } else if (field.key == "files") {
            simdjson::dom::array array;
            if (field.value.get_array().get(array)) return std::nullopt;
            // Makes the list present even if it stays empty, so "files":[] passes the check below
            // while a missing key does not. It also starts afresh when the key is repeated,
            // instead of appending.
            files.emplace();
            files->reserve(array.size());
            for (element entry : array) {
                auto path = stringOf(entry);
                if (!path) return std::nullopt;
                files->push_back(std::move(*path));
            }
        }
    }
    if (!id || !files || !text) return std::nullopt;
    return PasteBundle{std::move(*id), std::move(*files), std::move(*text)};
}

// simdjson 3.0 (Debian 12) calls an integer beyond 64 bits a NUMBER_ERROR; later
// ones (3.12 on Debian 13) have BIGINT_ERROR for it.
template <typename Error = simdjson::error_code>
bool isNumberBeyondTheParser(Error error) {
    // Error is a template parameter so that this test depends on it: where the enumerator does not
    // exist, the branch is dropped instead of failing to compile.
    if constexpr (requires { Error::BIGINT_ERROR; }) {
        if (error == Error::BIGINT_ERROR) return true;
    }
    // This code also covers malformed numbers such as 01, so a match only earns a second parse,
    // which then decides.
    return error == Error::NUMBER_ERROR;
}

// Small lines share a parser; a big one gets its own, so its memory goes back when it is done.
template <typename Decode>
auto parseLine(const std::string& line, LineProblem& why, Decode decode) -> decltype(decode(element{})) {
    constexpr std::size_t sharedParserLimit = 64 * 1024;
    // Checked before parsing: newer simdjson (3.12 on Debian 13) skips a leading byte-order mark itself.
    if (line.starts_with("\xEF\xBB\xBF")) return why = LineProblem::byteOrderMark, std::nullopt;
    auto run = [&](simdjson::dom::parser& parser) -> decltype(decode(element{})) {
        element root;
        // simdjson may read up to SIMDJSON_PADDING bytes past the end. If the string's spare
        // capacity covers that, the line is parsed in place; otherwise the third argument makes
        // the parser copy it into a padded buffer.
        const bool padded = line.capacity() - line.size() >= simdjson::SIMDJSON_PADDING;
        const auto error = parser.parse(line.data(), line.size(), !padded).get(root);
        if (!error) return decode(root);
        // Set before the second try, so it stands if that fails too.
        why = LineProblem::badJson;
        if (line.find_first_not_of(" \t\r\n") == std::string::npos) why = LineProblem::empty;
        if (!isNumberBeyondTheParser(error)) return std::nullopt;
        // A number beyond 64 bits: no key we read takes one, so read the line without numbers.
        const std::string zeroed = zeroJsonNumbers(line);
        // Reusing the parser invalidates `root` from the first parse, which is overwritten here. A
        // line with an oversized number and another error as well still fails.
        if (parser.parse(zeroed).get(root)) return std::nullopt;
        return decode(root);
    };
    if (line.size() <= sharedParserLimit) {
        // A parser keeps its buffers between lines, which saves allocations. There is one per
        // thread for each Decode type, as every instantiation of parseLine() has its own.
        thread_local simdjson::dom::parser shared;
        return run(shared);
    }
    simdjson::dom::parser own;
    return run(own);
}

}  // namespace

std::string_view problemCode(LineProblem problem) {
    switch (problem) {
    case LineProblem::empty: return "empty";
    case LineProblem::byteOrderMark: return "byte-order-mark";
    case LineProblem::badJson: return "bad-json";
    case LineProblem::notAnObject: return "not-an-object";
    case LineProblem::noType: return "no-type";
    case LineProblem::typeNotAString: return "type-not-a-string";
    case LineProblem::requestIdNotAString: return "request-id-not-a-string";
    case LineProblem::badBundle: return "bad-bundle";
    }
    return "bad-json";
}

std::optional<Command> decodeCommand(const std::string& line, LineProblem* why) {
    LineProblem ignored;
    // Gives the lambda somewhere to write even when the caller passed null.
    LineProblem& problem = why ? *why : ignored;
    return parseLine(line, problem, [&](element root) -> std::optional<Command> {
        simdjson::dom::object object;
        if (root.get_object().get(object)) return problem = LineProblem::notAnObject, std::nullopt;
        Command command;
        // An empty string is an accepted type, so command.type alone could not tell it from a
        // missing key.
        bool hasType = false;
        for (auto field : object) {
            if (field.key == "type") {
                auto type = stringOf(field.value);
                if (!type) return problem = LineProblem::typeNotAString, std::nullopt;
                command.type = std::move(*type);
                hasType = true;
            } else if (field.key == "bundle") {
                if (field.value.is_null()) {
                    // Reset, not skipped: if the key is repeated, a later null removes the bundle
                    // read before it.
                    command.bundle.reset();
                } else if (!(command.bundle = bundleOf(field.value))) {
                    return problem = LineProblem::badBundle, std::nullopt;
                }
            } else if (field.key == "requestId") {
                if (field.value.is_null()) {
                    command.requestId.reset();
                } else if (!(command.requestId = stringOf(field.value))) {
                    return problem = LineProblem::requestIdNotAString, std::nullopt;
                }
            }
        }
        // Checked after the loop because keys come in any order. A bad bundle or requestId
        // therefore gets reported ahead of a missing type.
        if (!hasType) return problem = LineProblem::noType, std::nullopt;
        return command;
    });
}

std::optional<PasteBundle> decodeBundle(const std::string& line, LineProblem* why) {
    LineProblem ignored;
    LineProblem& problem = why ? *why : ignored;
    return parseLine(line, problem, [&](element root) -> std::optional<PasteBundle> {
        // bundleOf() fails the same way for a non-object and for bad keys, so the root is tested
        // first to tell the two apart.
        if (!root.is_object()) return problem = LineProblem::notAnObject, std::nullopt;
        auto bundle = bundleOf(root);
        if (!bundle) problem = LineProblem::badBundle;
        return bundle;
    });
}

}  // namespace pb
