// SPDX-License-Identifier: Apache-2.0
// A selection source that answers some types and never others, as a hung
// application would: it takes the read end's request and neither writes nor
// closes. Prints one line once its selection is set, then serves until killed.
//   wayland_stuck_source TYPE[|VALUE]...   (with a value: served; without: stuck)
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/wayland/DataControlProtocol.h"

namespace {

using pb::wayland::DataControlProtocol;

// Offers a selection whose types come from the command line, answers those that have a value and
// leaves readers of the others waiting. main fills a State from the arguments, lets global() find
// the manager and the seat, then offers the types and sets the selection. After that the dispatch
// loop runs send() for each read request. The State lives on main's stack and is the user data of
// both listeners, so it has to outlast the loop.
struct State {
    const DataControlProtocol* protocol = nullptr;
    std::uint32_t managerName = 0, seatName = 0;
    std::map<std::string, std::string> served;
    std::vector<int> held;  // the stuck readers' descriptors, never written or closed
};

void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* state = static_cast<State*>(data);
    if (const auto* protocol = DataControlProtocol::forGlobal(interface)) {
        // The preferred protocol wins whatever the order of announcement; another one is kept only
        // until it appears. The name is stored together with the protocol so that main binds the
        // matching global.
        if (!state->protocol || protocol == &DataControlProtocol::preferred()) {
            state->protocol = protocol;
            state->managerName = name;
        }
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && state->seatName == 0) {
        state->seatName = name;
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

void send(void* data, wl_proxy*, const char* mimeType, std::int32_t fd) {
    auto* state = static_cast<State*>(data);
    const auto found = state->served.find(mimeType);
    if (found == state->served.end()) {
        // With the descriptor left open, the reader sees neither data nor end of file.
        state->held.push_back(fd);
        return;
    }
    [[maybe_unused]] auto written = ::write(fd, found->second.data(), found->second.size());
    ::close(fd);
}

void cancelled(void*, wl_proxy*) { std::_Exit(0); }

}  // namespace

int main(int argc, char** argv) {
    State state;
    std::vector<std::string> types;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // "text/plain|hi" serves "hi" for text/plain. Without a bar, find gives npos and substr
        // takes the whole argument as a stuck type; a bar with nothing after it serves an empty
        // value.
        const auto equals = argument.find('|');
        types.push_back(argument.substr(0, equals));
        if (equals != std::string::npos) state.served[types.back()] = argument.substr(equals + 1);
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 2;
    wl_registry* registry = wl_display_get_registry(display);
    const wl_registry_listener registryListener{&global, &globalRemove};
    wl_registry_add_listener(registry, &registryListener, &state);
    wl_display_roundtrip(display);
    if (!state.protocol || !state.seatName) return 3;
    auto* manager = static_cast<wl_proxy*>(wl_registry_bind(registry, state.managerName, state.protocol->manager, 1));
    auto* seat = static_cast<wl_proxy*>(wl_registry_bind(registry, state.seatName, &wl_seat_interface, 1));
    wl_proxy* device = state.protocol->getDevice(manager, seat);
    wl_proxy* source = state.protocol->createSource(manager);
    const pb::wayland::SourceListener listener{&send, &cancelled};
    pb::wayland::listen(source, listener, &state);
    for (const auto& type : types) pb::wayland::offerType(source, type.c_str());
    pb::wayland::setSelection(device, source);
    // Waits until the compositor has handled the selection, so whoever reads "ready" can ask for
    // it at once. The flush matters because stdout to a pipe is buffered.
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
