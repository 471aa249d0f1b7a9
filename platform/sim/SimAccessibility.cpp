// SPDX-License-Identifier: Apache-2.0
#include "platform/sim/SimAccessibility.h"

#include <chrono>
#include <deque>
#include <unordered_set>

#include "platform/AccessibilityNames.h"

namespace pb::sim {
namespace {

// Answers accessibility queries from the simulated desktop's tree of nodes. Elements handed out
// wrap a node, and each call that takes one to read or write an attribute unwraps it again. Those
// attribute calls follow one order: lock the desktop's mutex, let request() count the call and
// apply latency, then look at the node. request() and owner() take no lock themselves and rely on
// the caller holding it.
class SimElementRef : public ElementRef {
public:
    explicit SimElementRef(Node node) : node(std::move(node)) {}
    bool sameObject(const ElementRef& other) const override {
        const auto* sim = dynamic_cast<const SimElementRef*>(&other);
        return sim && sim->node == node;
    }
    Node node;
};

// Breadth first. The seen set keeps a node reachable by two paths, or a cycle, from being queued
// again, so the search ends.
bool contains(const Node& root, const Node& wanted) {
    if (!root) return false;
    std::deque<SimNode*> queue{root.get()};
    std::unordered_set<SimNode*> seen{root.get()};
    while (!queue.empty()) {
        SimNode* current = queue.front();
        queue.pop_front();
        if (current == wanted.get()) return true;
        for (const auto& child : current->children)
            if (seen.insert(child.get()).second) queue.push_back(child.get());
    }
    return false;
}

}  // namespace

// Each call makes a new wrapper, so elements are compared with sameObject, not by pointer.
Element SimAccessibility::elementFor(const Node& node) {
    if (!node) return nullptr;
    return std::make_shared<SimElementRef>(node);
}

Node SimAccessibility::nodeOf(const Element& element) {
    const auto* sim = dynamic_cast<const SimElementRef*>(element.get());
    return sim ? sim->node : nullptr;
}

bool SimAccessibility::isProcessTrusted() {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.trusted_;
}

// An unknown pid still gets an element, around a new node that belongs to no application.
Element SimAccessibility::applicationElement(ProcessId pid) {
    std::lock_guard lock(desktop_.mutex_);
    auto found = desktop_.applications_.find(pid);
    if (found == desktop_.applications_.end()) return elementFor(std::make_shared<SimNode>());
    return elementFor(found->second.application);
}

// The element is ignored: one timeout applies to all later requests made through this object.
void SimAccessibility::setMessagingTimeout(const Element&, float seconds) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.timeouts_.push_back(seconds);
    timeout_ = seconds;
}

// Writes count in reads_ too, as do requests that time out. With a latency of 400 ms and a timeout
// of 0.25 s, the clock moves 250 ms and the request fails; with 1 s it moves 400 ms and succeeds.
// A timeout of zero or less sets no limit.
bool SimAccessibility::request() {
    desktop_.reads_++;
    if (desktop_.latency_ == Scheduler::Duration::zero()) return true;
    const auto limit = std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<float>(timeout_));
    const bool timesOut = timeout_ > 0 && desktop_.latency_ > limit;
    if (desktop_.activeScheduler_ == &desktop_.scheduler_)
        desktop_.scheduler_.advanceClock(timesOut ? limit : desktop_.latency_);
    return !timesOut;
}

SimApplication* SimAccessibility::owner(const Node& node) {
    for (auto& [pid, app] : desktop_.applications_)
        if (contains(app.focusedWindow, node) || contains(app.mainWindow, node)) return &app;
    return nullptr;
}

std::optional<AXValue> SimAccessibility::copyAttributeValue(const Element& element, std::string_view attribute) {
    std::lock_guard lock(desktop_.mutex_);
    if (!request()) return std::nullopt;
    Node node = nodeOf(element);
    if (!node) return std::nullopt;
    // A stored value wins over the ones worked out below.
    if (auto stored = node->attributes.find(attribute); stored != node->attributes.end()) return stored->second;

    for (auto& [pid, app] : desktop_.applications_) {
        // For an application's own node the search ends here: children, parent or focused read as
        // nothing unless stored.
        if (app.application != node) continue;
        Node answer;
        if (attribute == ax::attribute::focusedWindow) answer = app.focusedWindow;
        if (attribute == ax::attribute::mainWindow) answer = app.mainWindow;
        if (attribute == ax::attribute::focusedElement) answer = app.focused;
        if (!answer) return std::nullopt;
        return AXValue{elementFor(answer)};
    }
    if (attribute == ax::attribute::children) {
        std::vector<AXValue> children;
        for (const auto& child : node->children) children.push_back(AXValue{elementFor(child)});
        return AXValue{std::move(children)};
    }
    if (attribute == ax::attribute::parent) {
        if (Node parent = node->parent.lock()) return AXValue{elementFor(parent)};
        return std::nullopt;
    }
    if (attribute == ax::attribute::focused) {
        for (auto& [pid, app] : desktop_.applications_)
            if (app.focused == node) return AXValue{true};
        return AXValue{false};
    }
    return std::nullopt;
}

bool SimAccessibility::setAttributeValue(const Element& element, std::string_view attribute, bool value) {
    std::lock_guard lock(desktop_.mutex_);
    if (!request()) return false;
    Node node = nodeOf(element);
    if (!node || !node->settable.contains(attribute)) return false;
    if (attribute != ax::attribute::focused) {
        node->attributes[std::string(attribute)] = AXValue{value};
        return true;
    }
    // Focus can be given but not taken away. It is kept in the application rather than among the
    // node's attributes, so the node that had it before reads false at once.
    if (node->refusesFocus || !value) return false;
    SimApplication* app = owner(node);
    if (!app) return false;
    app->focused = node;
    return true;
}

// Nothing means the request timed out or the element is not ours. A node that refuses focus can
// still report it as settable.
std::optional<bool> SimAccessibility::isAttributeSettable(const Element& element, std::string_view attribute) {
    std::lock_guard lock(desktop_.mutex_);
    if (!request()) return std::nullopt;
    Node node = nodeOf(element);
    if (!node) return std::nullopt;
    return node->settable.contains(attribute);
}

}  // namespace pb::sim
