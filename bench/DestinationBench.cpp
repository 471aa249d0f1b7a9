// SPDX-License-Identifier: Apache-2.0
#include <benchmark/benchmark.h>

#include <string>

#include "destination/Composer.h"
#include "destination/FocusComposer.h"
#include "destination/PasteApplication.h"
#include "destination/PasteDestination.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimDesktop.h"

namespace {

using pb::sim::addChild;
using pb::sim::node;
using pb::sim::Node;

constexpr pb::ProcessId codex = 20;

// A window of `elements` elements in rows of groups, text and buttons, with
// the only composer, a plain text area, last in breadth-first order: the
// search must examine everything before it may choose it.
struct CodexWindow {
    pb::sim::SimDesktop desktop;
    pb::Platform platform = desktop.platform();
    Node window = node("AXWindow");
    Node composer;
    Node elsewhere;

    explicit CodexWindow(int elements) {
        desktop.launch(codex, std::string(pb::codexBundleID));
        int made = 1;
        std::vector<Node> rows;
        for (int i = 0; i < elements / 100; ++i, ++made) rows.push_back(addChild(window, node("AXGroup")));
        for (std::size_t i = 0; made + 1 < elements; ++i, ++made) {
            const char* role = i % 3 == 0 ? "AXStaticText" : i % 3 == 1 ? "AXButton" : "AXGroup";
            addChild(rows[i % rows.size()], node(role, {{"AXDescription", "item"}}));
        }
        composer = addChild(rows.back(), node("AXTextArea"));
        composer->settable.insert("AXFocused");
        elsewhere = window;
        desktop.setFocus(codex, window, elsewhere);
    }
};

void focusComposerExhaustive(benchmark::State& state) {
    CodexWindow world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        world.desktop.setFocus(codex, world.window, world.elsewhere);
        world.desktop.resetAttributeReads();
        if (!pb::focusComposer(world.platform.accessibility, world.desktop.scheduler(), codex))
            state.SkipWithError("composer not focused");
    }
    state.counters["requests"] = static_cast<double>(world.desktop.attributeReads());
}
BENCHMARK(focusComposerExhaustive)->Arg(6000)->Unit(benchmark::kMillisecond);

void focusedPasteDestinationBrowser(benchmark::State& state) {
    pb::sim::SimDesktop desktop;
    pb::Platform platform = desktop.platform();
    desktop.launch(11, "com.google.Chrome");
    Node window = node("AXWindow");
    Node parent = addChild(window, node("AXWebArea"));
    parent->attributes["AXURL"] = pb::AXValue{pb::AXUrl{"https://claude.ai/new"}};
    for (int level = 1; level < 34; ++level) parent = addChild(parent, node("AXGroup"));
    Node composer = addChild(parent, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
    desktop.setFocus(11, window, composer);
    for (auto _ : state) {
        auto destination = pb::focusedPasteDestination(platform.accessibility, 11, pb::PasteApplication::browser(), false);
        if (!destination) state.SkipWithError("no destination");
        benchmark::DoNotOptimize(destination);
    }
}
BENCHMARK(focusedPasteDestinationBrowser)->Unit(benchmark::kMicrosecond);

std::string longLabel(std::size_t size, bool ascii) {
    const std::string words = ascii ? "Type your message here, please; " : "Escriba aquí su mensaje, por favor; ";
    std::string label;
    while (label.size() < size) label += words;
    return label;
}

// Labels with accented letters take the full Unicode folding; plain ASCII ones do not.
void composerMatchesLongLabels(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const bool ascii = state.range(1) != 0;
    const pb::Composer composer{
        "AXTextArea", {"editor"}, {"input", "w-full"}, {longLabel(size, ascii), longLabel(size / 2, ascii)}};
    for (auto _ : state) benchmark::DoNotOptimize(composer.matches(pb::Assistant::chatGPT));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size * 3 / 2));
}
BENCHMARK(composerMatchesLongLabels)->ArgsProduct({{256, 4096, 65536, 1 << 20}, {0, 1}});

void composerScoreLongDescription(benchmark::State& state) {
    const std::string description = longLabel(static_cast<std::size_t>(state.range(0)), false);
    const std::vector<std::string> classes{"input", "w-full"};
    for (auto _ : state) benchmark::DoNotOptimize(pb::composerScore("AXTextArea", classes, "editor", description));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(composerScoreLongDescription)->Arg(256)->Arg(65536);

}  // namespace
