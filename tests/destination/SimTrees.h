#pragma once

#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace pb::test {

// Releases a simulated tree without the recursion of its destructors, which a
// very deep tree would turn into a stack overflow.
inline void dismantle(const sim::Node& root) {
    std::vector<sim::Node> pending{root};
    while (!pending.empty()) {
        sim::Node current = std::move(pending.back());
        pending.pop_back();
        for (auto& child : current->children) pending.push_back(std::move(child));
        current->children.clear();
    }
}

}  // namespace pb::test
