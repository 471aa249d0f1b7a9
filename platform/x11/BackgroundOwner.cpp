// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/BackgroundOwner.h"

#include <signal.h>

#include "platform/BackgroundProcess.h"
#include "platform/Log.h"
#include "platform/x11/ClipboardLimits.h"
#include "platform/x11/ClipboardServer.h"

namespace pb::x11 {

namespace {

// Names the descriptors a background owner is handed: "KEPT,READY".
constexpr BackgroundHandOver handOver{"PASTE_BRIDGE_KEPT_CLIPBOARD", backgroundOwnerSwitch};

}  // namespace

// The sealed descriptor belongs to `sealed` and stays open until the new process has answered or
// the start has failed.
bool startBackgroundOwner(const KeptItem& item, std::chrono::milliseconds timeout) {
    auto sealed = sealKeptItem(item);
    if (!sealed) {
        log::warn("clipboard: cannot hand what we own to a background owner: %s", sealed.failure().c_str());
        return false;
    }
    return startBackgroundProcess(handOver, sealed->get(), timeout);
}

// An empty result means the switch was not given and the caller should carry on as usual; a number
// is the exit status to end with.
std::optional<int> serveKeptClipboardIfAsked(std::span<const std::string_view> arguments) {
    if (arguments.empty() || arguments.front() != backgroundOwnerSwitch) return std::nullopt;
    auto handed = handedDescriptors(handOver.variable);
    if (!handed) {
        log::warn("background owner: not started by paste-bridge (%s names no hand-over); nothing done", handOver.variable);
        return 1;
    }
    auto item = openKeptItem(handed->kept.get());
    if (!item) {
        log::warn("background owner: the handed item is unusable: %s; nothing done", item.failure().c_str());
        return 1;
    }
    handed->kept.reset();  // the mapping stays
    // Nobody's terminal or pipe is ours to die of.
    for (int ignored : {SIGPIPE, SIGHUP, SIGINT}) ::signal(ignored, SIG_IGN);
    // Passing the first owner's timestamp is what makes this fail when another client has taken
    // CLIPBOARD since. The targets are moved out, so `item` must not be used for them afterwards.
    auto server = ClipboardServer::takeOver(item->display, std::move(item->targets), {}, item->ownedSince);
    if (!server) {
        log::info("background owner: CLIPBOARD not taken over: %s", server.failure().c_str());
        return 1;
    }
    // Said only after ownership is confirmed, because the starter stops serving on the strength of
    // it. Requests that arrive before the next call wait on the connection.
    sayTakenOver(handed->ready);
    log::info("background owner: serving until another client takes CLIPBOARD");
    server->serveUntilLost();
    return 0;
}

}  // namespace pb::x11
