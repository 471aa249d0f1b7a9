// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/SelectionReader.h"

#include <algorithm>
#include <cstring>

namespace pb::x11 {

namespace {
// GetProperty asks for at most this much per reply.
constexpr std::uint32_t readChunkWords = 1u << 20;
}

// The three atoms are looked up once and serve each conversion. property_ is the one place owners
// are asked to write to, so this reader runs one conversion at a time; `x` must outlive it, since
// the destructor still uses the connection.
SelectionReader::SelectionReader(XConnection& x, ClipboardLimits limits,
                                 std::function<void(const xcb_generic_event_t&)> onOther)
    : x_(x), limits_(limits), onOther_(std::move(onOther)) {
    clipboard_ = x_.atom("CLIPBOARD");
    property_ = x_.atom("PB_SELECTION");
    incr_ = x_.atom("INCR");
}

SelectionReader::~SelectionReader() {
    if (requestor_ != XCB_NONE) x_.destroyWindow(requestor_);
}

// Made on first use and again after abandonTransfer. The property-change mask is what lets
// readIncrementally hear of each new chunk.
xcb_window_t SelectionReader::requestor() {
    if (requestor_ == XCB_NONE) requestor_ = x_.createWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    return requestor_;
}

// A late answer to an abandoned conversion must not be taken for the next one:
// the window it would go to is gone.
void SelectionReader::abandonTransfer() {
    if (requestor_ != XCB_NONE) x_.destroyWindow(requestor_);
    requestor_ = XCB_NONE;
}

// Events that are not wanted go to onOther_ in the order they came, so an owner change in the
// middle of a transfer still reaches the listener. Gives null once waitForEvent yields nothing
// more.
Event SelectionReader::waitFor(Clock::time_point deadline,
                               const std::function<bool(const xcb_generic_event_t&)>& wanted) {
    while (auto event = x_.waitForEvent(deadline)) {
        if (wanted(*event)) return event;
        onOther_(*event);
    }
    return nullptr;
}

std::optional<std::vector<std::string>> SelectionReader::targets() {
    auto conversion = convertAtom(x_.atom("TARGETS"), limits_.maxTransferBytes);
    // Atoms travel as 32-bit items; another format cannot be read as a list of them.
    if (conversion.outcome != Outcome::converted || conversion.format != 32) return std::nullopt;
    // Rounds down: 10 bytes would give 2 atoms and leave the last 2 bytes out, so the copy stays
    // inside the data.
    std::vector<xcb_atom_t> atoms(conversion.data.size() / 4);
    std::memcpy(atoms.data(), conversion.data.data(), atoms.size() * 4);
    return x_.atomNames(atoms);
}

SelectionReader::Conversion SelectionReader::convert(std::string_view target, std::size_t budget) {
    const xcb_atom_t atom = x_.atom(target);
    if (atom == XCB_ATOM_NONE) return {Outcome::unanswered, {}, XCB_ATOM_NONE, 0};
    return convertAtom(atom, std::min(budget, limits_.maxTransferBytes));
}

// One conversion from request to value: ask the owner, wait for its SelectionNotify, then read the
// property, in pieces if its type is INCR. A refusal keeps the requestor window, since the owner
// has answered and nothing more is due; a missing, misplaced or unreadable answer, or one over the
// budget, drops it.
SelectionReader::Conversion SelectionReader::convertAtom(xcb_atom_t target, std::size_t budget) {
    const Conversion unanswered{Outcome::unanswered, {}, XCB_ATOM_NONE, 0};
    const xcb_window_t window = requestor();
    // A value left from an earlier conversion must not be read as the answer to this one.
    xcb_delete_property(x_.get(), window, property_);
    xcb_convert_selection(x_.get(), window, clipboard_, target, property_, XCB_CURRENT_TIME);
    const auto deadline = Clock::now() + limits_.replyTimeout;
    auto event = waitFor(deadline, [&](const xcb_generic_event_t& e) {
        if (eventType(e) != XCB_SELECTION_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
        // The target is compared too, so an answer for another type on the same window is passed
        // over.
        return notify.requestor == window && notify.selection == clipboard_ && notify.target == target;
    });
    if (!event) {
        abandonTransfer();
        return unanswered;
    }
    const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
    // A notify without a property is how an owner says it cannot convert to this target.
    if (notify.property == XCB_NONE) return {Outcome::refused, {}, XCB_ATOM_NONE, 0};
    if (notify.property != property_) {
        // Not where we asked for it: some other client's doing, or a confused owner.
        abandonTransfer();
        return unanswered;
    }
    auto value = readProperty(budget);
    if (!value || value->outcome == Outcome::tooLarge) {
        abandonTransfer();
        return value ? *value : unanswered;
    }
    // INCR means the property holds only a size, and the value itself follows in chunks. The size
    // is a 32-bit item, so fewer than 4 bytes cannot hold one.
    if (value->type == incr_) {
        if (value->format != 32 || value->data.size() < 4) {
            abandonTransfer();
            return unanswered;
        }
        std::uint32_t claimed = 0;
        std::memcpy(&claimed, value->data.data(), 4);
        auto whole = readIncrementally(claimed, budget);
        if (!whole || whole->outcome == Outcome::tooLarge) {
            // The owner's transfer ends with the window it was writing to.
            abandonTransfer();
            return whole ? *whole : unanswered;
        }
        return *whole;
    }
    return *value;
}

// GetProperty is answered by the server, never by the owner: no deadline needed.
std::optional<SelectionReader::Conversion> SelectionReader::readProperty(std::size_t budget) {
    const Conversion tooLarge{Outcome::tooLarge, {}, XCB_ATOM_NONE, 0};
    std::vector<std::uint8_t> bytes;
    Conversion value;
    std::uint32_t offsetWords = 0;
    for (;;) {
        // The delete argument is 0: later rounds still need the property, and for INCR its
        // deletion is the signal to the owner, so it waits until the whole value is in. Offsets
        // count 4-byte words: a 10 MiB value can come as 4, 4 and 2 MiB, at offsets 0, 1048576 and
        // 2097152.
        auto cookie = xcb_get_property(x_.get(), 0, requestor_, property_, XCB_GET_PROPERTY_TYPE_ANY, offsetWords,
                                       readChunkWords);
        XPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(x_.get(), cookie, nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        if (reply->format != 8 && reply->format != 16 && reply->format != 32) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        if (offsetWords == 0) {
            value.type = reply->type;
            value.format = reply->format;
            // The first reply already tells the full size, so an oversized value is refused before
            // memory is reserved for it.
            const std::size_t total = length + reply->bytes_after;
            if (total > budget) return tooLarge;
            bytes.reserve(total);
        } else if (reply->type != value.type || reply->format != value.format) {
            return std::nullopt;  // changed under us
        }
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        bytes.insert(bytes.end(), data, data + length);
        if (bytes.size() > budget) return tooLarge;
        if (reply->bytes_after == 0) break;
        // More is to come, but an empty piece would repeat this request forever, and a length that
        // is not a multiple of 4 has no word offset to go on from.
        if (length == 0 || length % 4 != 0) return std::nullopt;
        offsetWords += static_cast<std::uint32_t>(length / 4);
    }
    // Reached only with the whole value read. In an incremental transfer this deletion asks for
    // the next chunk, so it is flushed at once: the caller may go straight to waiting for it.
    xcb_delete_property(x_.get(), requestor_, property_);
    xcb_flush(x_.get());
    value.outcome = Outcome::converted;
    value.data = Bytes(std::move(bytes));
    return value;
}

std::optional<SelectionReader::Conversion> SelectionReader::readIncrementally(std::size_t claimed,
                                                                             std::size_t budget) {
    const Conversion tooLarge{Outcome::tooLarge, {}, XCB_ATOM_NONE, 0};
    // The claim is only a lower bound: never allocate by it, only refuse by it.
    if (claimed > budget) return tooLarge;
    std::vector<std::uint8_t> bytes;
    Conversion whole;
    bool first = true;
    // readProperty deleted the INCR property, which asks the owner for the first chunk.
    for (;;) {
        // Renewed for each chunk: a long transfer may take many times replyTimeout as long as the
        // owner keeps writing.
        const auto deadline = Clock::now() + limits_.replyTimeout;
        auto event = waitFor(deadline, [&](const xcb_generic_event_t& e) {
            if (eventType(e) != XCB_PROPERTY_NOTIFY) return false;
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            // Our own deletions raise PropertyNotify as well, with the state Deleted; only a new
            // value is a chunk.
            return notify.window == requestor_ && notify.atom == property_ &&
                   notify.state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event) return std::nullopt;
        // Each chunk gets what is left: with a budget of 100 and 70 bytes in, one of 31 is too
        // large.
        auto chunk = readProperty(budget - bytes.size());
        if (!chunk || chunk->outcome == Outcome::tooLarge) return chunk;
        if (first) {
            whole.type = chunk->type;
            whole.format = chunk->format;
            first = false;
        }
        // A zero-length chunk ends the transfer. readProperty has deleted it too, which completes
        // the exchange with the owner. If it is the first chunk, the result is an empty value with
        // that chunk's type.
        if (chunk->data.empty()) break;
        if (bytes.size() + chunk->data.size() > budget) return tooLarge;
        bytes.insert(bytes.end(), chunk->data.data(), chunk->data.data() + chunk->data.size());
    }
    whole.outcome = Outcome::converted;
    whole.data = Bytes(std::move(bytes));
    return whole;
}

}  // namespace pb::x11
