// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/BackgroundSelectionOwner.h"

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/BackgroundProcess.h"
#include "platform/Log.h"
#include "platform/wayland/PipeRead.h"
#include "platform/wayland/SelectionLoop.h"

namespace pb::wayland {

namespace {

// Names the descriptors a background owner is handed: "KEPT,READY".
constexpr BackgroundHandOver handOver{"PASTE_BRIDGE_KEPT_SELECTION", backgroundSelectionOwnerSwitch};

std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the selection is still the one our starter served: the same types, and
// the same bytes under the smallest of them (the starter serves it until we answer).
// Anyone else's copy meanwhile is the user's newer one, never ours to replace.
bool stillTheStarters(SelectionLoop& loop, const KeptSelection& kept, const DataControlLimits& limits) {
    const auto selection = loop.selection();
    if (!selection.present || kept.offered.empty()) return false;
    std::vector<std::string> names;
    for (const auto& type : kept.offered) names.push_back(type.name);
    if (sortedNames(selection.mimeTypes) != sortedNames(names)) return false;
    const auto smallest = std::min_element(kept.offered.begin(), kept.offered.end(),
                                           [](const Offered& a, const Offered& b) { return a.data.size() < b.data.size(); });
    auto pipe = loop.receive(selection.generation, smallest->name);
    if (!pipe) return false;
    const auto read = PipeRead::from(std::move(*pipe), smallest->data.size(), limits.replyTimeout);
    return read.outcome == PipeRead::Outcome::complete && read.data == smallest->data;
}

}  // namespace

bool startBackgroundSelectionOwner(const KeptSelection& kept, std::chrono::milliseconds timeout) {
    auto sealed = sealKeptSelection(kept);
    if (!sealed) {
        log::warn("clipboard: cannot hand what we own to a background owner: %s", sealed.failure().c_str());
        return false;
    }
    return startBackgroundProcess(handOver, sealed->get(), timeout);
}

std::optional<int> serveKeptSelectionIfAsked(std::span<const std::string_view> arguments) {
    if (arguments.empty() || arguments.front() != backgroundSelectionOwnerSwitch) return std::nullopt;
    auto handed = handedDescriptors(handOver.variable);
    if (!handed) {
        log::warn("background owner: not started by paste-bridge (%s names no hand-over); nothing done", handOver.variable);
        return 1;
    }
    auto kept = openKeptSelection(handed->kept.get());
    if (!kept) {
        log::warn("background owner: the handed selection is unusable: %s; nothing done", kept.failure().c_str());
        return 1;
    }
    handed->kept.reset();  // the mapping stays
    // Nobody's terminal or pipe is ours to die of.
    for (int ignored : {SIGPIPE, SIGHUP, SIGINT}) ::signal(ignored, SIG_IGN);
    const DataControlLimits limits;
    auto loop = SelectionLoop::start(kept->display.empty() ? nullptr : kept->display.c_str(), limits);
    if (!loop) {
        log::warn("background owner: %s; nothing done", loop.failure().c_str());
        return 1;
    }
    if (!stillTheStarters(*loop, *kept, limits)) {
        log::info("background owner: the selection is no longer our starter's; nothing done");
        return 1;
    }
    if (!loop->setSelection(kept->offered) || !loop->roundTrip() || !loop->ownedSelection()) {
        log::info("background owner: the selection did not become ours");
        return 1;
    }
    sayTakenOver(handed->ready);
    log::info("background owner: serving until another client's selection replaces ours");
    loop->serveUntilReplaced();
    return 0;
}

}  // namespace pb::wayland
