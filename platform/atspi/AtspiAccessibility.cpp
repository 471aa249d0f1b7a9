// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/AtspiAccessibility.h"

#include <atspi/atspi.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/AccessibilityNames.h"
#include "platform/Log.h"
#include "platform/atspi/AccessibilityBus.h"
#include "platform/atspi/TreeSwitch.h"
#include "platform/atspi/AtspiRoles.h"
#include "platform/atspi/AtspiWorker.h"
#include "platform/atspi/GLibHandles.h"

namespace pb::atspi {
namespace {

using Clock = std::chrono::steady_clock;
using Object = GObjectPtr<AtspiAccessible>;

// libatspi's own default, until the logic sets one.
constexpr int defaultTimeoutMs = 800;
// Finding an application asks the bus daemon and the registry, never the application.
constexpr int applicationLookupMs = 1000;
constexpr const char* registryBusName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";

// One application's messaging time-out, shared by every element read through it.
struct Timeout {
    std::atomic<int> milliseconds{defaultTimeoutMs};
};

class AtspiElement final : public ElementRef {
public:
    AtspiElement(std::shared_ptr<AtspiWorker> worker, Object object, std::shared_ptr<Timeout> timeout)
        : worker_(std::move(worker)), object_(std::move(object)), timeout_(std::move(timeout)) {
        const AtspiObject* base = ATSPI_OBJECT(object_.get());
        if (base->app && base->app->bus_name) busName_ = base->app->bus_name;
        if (base->path) path_ = base->path;
    }
    ~AtspiElement() override {
        // Released on the worker: libatspi's object tables are not thread-safe.
        worker_->post([object = object_.release()] { GObjectUnref{}(object); });
    }
    AtspiElement(const AtspiElement&) = delete;
    AtspiElement& operator=(const AtspiElement&) = delete;

    bool sameObject(const ElementRef& other) const override {
        const auto* atspi = dynamic_cast<const AtspiElement*>(&other);
        return atspi && atspi->busName_ == busName_ && atspi->path_ == path_;
    }
    AtspiAccessible* object() const { return object_.get(); }
    const std::shared_ptr<Timeout>& timeout() const { return timeout_; }
    const std::string& busName() const { return busName_; }
    bool isApplication() const { return path_ == rootPath; }

private:
    std::shared_ptr<AtspiWorker> worker_;
    Object object_;
    std::shared_ptr<Timeout> timeout_;
    std::string busName_;
    std::string path_;
};

const AtspiElement* atspiElement(const Element& element) { return dynamic_cast<const AtspiElement*>(element.get()); }

Object referenced(AtspiAccessible* object) {
    return Object(object ? static_cast<AtspiAccessible*>(g_object_ref(object)) : nullptr);
}

std::string busNameOf(AtspiAccessible* object) {
    const AtspiObject* base = ATSPI_OBJECT(object);
    return base->app && base->app->bus_name ? base->app->bus_name : "";
}

// The time left of one request of the logic, which may take several calls.
class Budget {
public:
    explicit Budget(int milliseconds) : end_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}
    // Bounds the next call by what is left; false once nothing is.
    bool arm() const {
        const int milliseconds = left();
        if (milliseconds <= 0) return false;
        atspi_set_timeout(milliseconds, 0);  // no grace for young applications
        return true;
    }
    int left() const {
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count());
    }

private:
    Clock::time_point end_;
};

std::optional<AtspiRole> roleOf(AtspiAccessible* object, const Budget& budget) {
    if (!budget.arm()) return std::nullopt;
    ErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(object, error.out());
    if (error || role == ATSPI_ROLE_INVALID) return std::nullopt;
    return role;
}

using States = std::optional<std::uint64_t>;

States statesOf(AccessibilityBus& bus, AtspiAccessible* object, const Budget& budget) {
    const int left = budget.left();
    const AtspiObject* base = ATSPI_OBJECT(object);
    if (left <= 0 || !base->path) return std::nullopt;
    States states = bus.states(busNameOf(object), base->path, left);
    if (states && (*states >> ATSPI_STATE_DEFUNCT) & 1) return std::nullopt;
    return states;
}

bool has(const States& states, AtspiStateType state) { return states && ((*states >> state) & 1); }

GHashTablePtr attributesOf(AtspiAccessible* object, const Budget& budget) {
    if (!budget.arm()) return nullptr;
    ErrorSlot error;
    GHashTablePtr attributes(atspi_accessible_get_attributes(object, error.out()));
    if (error) return nullptr;
    return attributes;
}

std::optional<std::string> lookup(const GHashTablePtr& table, const char* key) {
    if (!table) return std::nullopt;
    const auto* value = static_cast<const char*>(g_hash_table_lookup(table.get(), key));
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::vector<Object>> childrenOf(AtspiAccessible* object, const Budget& budget) {
    if (!budget.arm()) return std::nullopt;
    ErrorSlot countError;
    const gint count = atspi_accessible_get_child_count(object, countError.out());
    if (countError || count < 0) return std::nullopt;
    std::vector<Object> children;
    children.reserve(static_cast<std::size_t>(count));
    for (gint index = 0; index < count; ++index) {
        if (!budget.arm()) return std::nullopt;
        ErrorSlot error;
        Object child(atspi_accessible_get_child_at_index(object, index, error.out()));
        if (error) return std::nullopt;
        if (child) children.push_back(std::move(child));
    }
    return children;
}

Object parentOf(AtspiAccessible* object, const Budget& budget) {
    if (!budget.arm()) return nullptr;
    ErrorSlot error;
    Object parent(atspi_accessible_get_parent(object, error.out()));
    // Above an application is the desktop, which is nobody's window.
    if (error || !parent || busNameOf(parent.get()) == registryBusName) return nullptr;
    return parent;
}

// The application's frame with the active state; for the main window, failing
// that, its first showing frame.
Object frameOf(AccessibilityBus& bus, AtspiAccessible* application, const Budget& budget, bool orShowing) {
    auto frames = childrenOf(application, budget);
    if (!frames) return nullptr;
    Object showing;
    for (auto& frame : *frames) {
        const auto states = statesOf(bus, frame.get(), budget);
        if (!states) continue;
        if (has(states, ATSPI_STATE_ACTIVE)) return std::move(frame);
        if (orShowing && !showing && has(states, ATSPI_STATE_SHOWING)) showing = std::move(frame);
    }
    return showing;
}

bool insideWebPage(AtspiAccessible* object, const Budget& budget) {
    Object current = referenced(object);
    for (int step = 0; current && step < 64; ++step) {
        const auto role = roleOf(current.get(), budget);
        if (!role || *role == ATSPI_ROLE_FRAME || *role == ATSPI_ROLE_APPLICATION) return false;
        if (*role == ATSPI_ROLE_DOCUMENT_WEB) return true;
        current = parentOf(current.get(), budget);
    }
    return false;
}

// The focused element inside `frame`. Hidden documents elsewhere (a browser's
// omnibox popup) carry the focused state too, so the search stays in the frame.
Object focusedIn(AtspiAccessible* frame, const Budget& budget) {
    if (!budget.arm()) return nullptr;
    GObjectPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(frame));
    if (!collection) return nullptr;
    GObjectPtr<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
    atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
    GObjectPtr<AtspiMatchRule> rule(atspi_match_rule_new(wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                         ATSPI_Collection_MATCH_ALL, nullptr,
                                                         ATSPI_Collection_MATCH_ALL, nullptr,
                                                         ATSPI_Collection_MATCH_ALL, FALSE));
    if (!budget.arm()) return nullptr;
    ErrorSlot error;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   0, TRUE, error.out());
    std::vector<Object> found;
    if (matches) {
        for (guint index = 0; index < matches->len; ++index)
            if (Object match{g_array_index(matches, AtspiAccessible*, index)}) found.push_back(std::move(match));
        g_array_free(matches, TRUE);
    }
    if (error || found.empty()) return nullptr;
    if (found.size() == 1) return std::move(found.front());
    // A web page keeps a focused element of its own while the browser's
    // address bar has the keyboard: an element outside every page wins.
    // Otherwise the deepest, which comes last in canonical order.
    for (auto& match : found)
        if (!insideWebPage(match.get(), budget)) return std::move(match);
    return std::move(found.back());
}

std::optional<std::string> pageAddress(AtspiAccessible* object, const Budget& budget) {
    // Chromium claims every interface on every object: only the page itself counts.
    if (roleOf(object, budget) != ATSPI_ROLE_DOCUMENT_WEB || !budget.arm()) return std::nullopt;
    GObjectPtr<AtspiDocument> document(atspi_accessible_get_document_iface(object));
    if (!document || !budget.arm()) return std::nullopt;
    ErrorSlot error;
    GHashTablePtr attributes(atspi_document_get_document_attributes(document.get(), error.out()));
    if (error) return std::nullopt;
    auto address = lookup(attributes, "URI");  // Chromium
    if (!address || address->empty()) address = lookup(attributes, "DocURL");  // Firefox
    if (!address || address->empty()) return std::nullopt;
    return address;
}

std::vector<AXValue> classList(const std::string& classes) {
    std::vector<AXValue> entries;
    std::size_t start = 0;
    while (start < classes.size()) {
        const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
        if (isSpace(classes[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < classes.size() && !isSpace(classes[end])) ++end;
        entries.push_back(AXValue{classes.substr(start, end - start)});
        start = end;
    }
    return entries;
}

std::optional<AXValue> textValue(gchar* text, const ErrorSlot& error) {
    std::string owned = takeText(text);
    if (error) return std::nullopt;
    return AXValue{std::move(owned)};
}

// libatspi and GLib report to standard error, where bridge mode writes
// nothing: their messages go to the diagnostics log instead.
void logMessage(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    log::debug("atspi: %s: %s", domain ? domain : "glib", message ? message : "");
}
GLogWriterOutput logRecord(GLogLevelFlags, const GLogField* fields, gsize count, gpointer) {
    const char* domain = "glib";
    const char* message = "";
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].length < 0)
            domain = static_cast<const char*>(fields[i].value);
        if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0)
            message = static_cast<const char*>(fields[i].value);
    }
    log::debug("atspi: %s: %s", domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// The worker's own state; touched on the worker only.
struct AtspiAccessibility::Session {
    std::shared_ptr<AtspiWorker> worker;
    AccessibilityBus* bus = nullptr;
    std::unordered_map<ProcessId, Object> applications;
    // Applications whose whole tree has been switched on (by bus name).
    std::set<std::string> switchedOn;
    std::unique_ptr<TreeSwitch> treeSwitch;

    Element wrap(Object object, const std::shared_ptr<Timeout>& timeout) const {
        if (!object) return nullptr;
        return std::make_shared<AtspiElement>(worker, std::move(object), timeout);
    }

    Object findApplication(ProcessId pid) {
        const Budget budget(applicationLookupMs);
        if (auto known = applications.find(pid); known != applications.end()) {
            ErrorSlot error;
            if (budget.arm() && atspi_accessible_get_process_id(known->second.get(), error.out()) ==
                                    static_cast<guint>(pid) && !error)
                return referenced(known->second.get());
            applications.erase(known);
        }
        if (!budget.arm()) return nullptr;
        Object desktop(atspi_get_desktop(0));
        if (!desktop) return nullptr;
        auto candidates = childrenOf(desktop.get(), budget);
        if (!candidates) return nullptr;
        for (auto& candidate : *candidates) {
            ErrorSlot error;
            if (!budget.arm()) return nullptr;
            const guint candidatePid = atspi_accessible_get_process_id(candidate.get(), error.out());
            if (error || candidatePid != static_cast<guint>(pid)) continue;
            applications[pid] = referenced(candidate.get());
            return std::move(candidate);
        }
        return nullptr;
    }

    // Chromium shows every client empty frames until some client reads an
    // attribute of its application object; one read switches the tree on.
    bool switchTreeOn(const AtspiElement& application, const Budget& budget) {
        if (switchedOn.contains(application.busName())) return true;
        if (!attributesOf(application.object(), budget)) return false;
        switchedOn.insert(application.busName());
        return true;
    }

    std::optional<AXValue> read(const AtspiElement& element, std::string_view attribute) {
        namespace name = ax::attribute;
        AtspiAccessible* object = element.object();
        const Budget budget(element.timeout()->milliseconds.load());
        const auto wrapped = [&](Object found) -> std::optional<AXValue> {
            if (!found) return std::nullopt;
            return AXValue{wrap(std::move(found), element.timeout())};
        };

        if (attribute == name::focusedWindow || attribute == name::mainWindow || attribute == name::focusedElement) {
            if (!element.isApplication()) return std::nullopt;
            switchTreeOn(element, budget);
            if (attribute == name::mainWindow) return wrapped(frameOf(*bus, object, budget, true));
            Object frame = frameOf(*bus, object, budget, false);
            if (!frame || attribute == name::focusedWindow) return wrapped(std::move(frame));
            return wrapped(focusedIn(frame.get(), budget));
        }
        if (attribute == name::role) {
            const auto role = roleOf(object, budget);
            if (!role) return std::nullopt;
            bool multiLine = false, singleLine = false;
            if (roleNeedsLineStates(*role))
                if (const auto states = statesOf(*bus, object, budget)) {
                    multiLine = has(states, ATSPI_STATE_MULTI_LINE);
                    singleLine = has(states, ATSPI_STATE_SINGLE_LINE);
                }
            return AXValue{std::string(axRoleFor(*role, multiLine, singleLine))};
        }
        if (attribute == name::parent) return wrapped(parentOf(object, budget));
        if (attribute == name::children) {
            auto children = childrenOf(object, budget);
            if (!children) return std::nullopt;
            std::vector<AXValue> elements;
            for (auto& child : *children) elements.push_back(AXValue{wrap(std::move(child), element.timeout())});
            return AXValue{std::move(elements)};
        }
        if (attribute == name::domIdentifier || attribute == name::domClassList || attribute == name::placeholder) {
            const auto attributes = attributesOf(object, budget);
            if (attribute == name::domIdentifier) {
                if (auto id = lookup(attributes, "id")) return AXValue{std::move(*id)};
                return std::nullopt;
            }
            if (attribute == name::domClassList) {
                if (auto classes = lookup(attributes, "class")) return AXValue{classList(*classes)};
                return std::nullopt;
            }
            auto placeholder = lookup(attributes, "placeholder");
            if (!placeholder) placeholder = lookup(attributes, "placeholder-text");
            if (!placeholder) return std::nullopt;
            return AXValue{std::move(*placeholder)};
        }
        if (attribute == name::identifier) {
            if (!budget.arm()) return std::nullopt;
            ErrorSlot error;
            auto id = textValue(atspi_accessible_get_accessible_id(object, error.out()), error);
            // An unset accessible id reads as empty: it is absent.
            if (!id || std::get<std::string>(id->value).empty()) return std::nullopt;
            return id;
        }
        if (attribute == name::title || attribute == name::description) {
            if (!budget.arm()) return std::nullopt;
            ErrorSlot error;
            gchar* text = attribute == name::title ? atspi_accessible_get_name(object, error.out())
                                                   : atspi_accessible_get_description(object, error.out());
            return textValue(text, error);
        }
        if (attribute == name::enabled || attribute == name::focused) {
            const auto states = statesOf(*bus, object, budget);
            if (!states) return std::nullopt;
            if (attribute == name::focused) return AXValue{has(states, ATSPI_STATE_FOCUSED)};
            return AXValue{has(states, ATSPI_STATE_ENABLED) || has(states, ATSPI_STATE_SENSITIVE)};
        }
        if (attribute == name::url) {
            if (auto address = pageAddress(object, budget)) return AXValue{AXUrl{std::move(*address)}};
            return std::nullopt;
        }
        return std::nullopt;
    }

    bool write(const AtspiElement& element, std::string_view attribute, bool value) {
        const Budget budget(element.timeout()->milliseconds.load());
        if (attribute == ax::attribute::enhancedUserInterface)
            return value && element.isApplication() && switchTreeOn(element, budget);
        if (attribute != ax::attribute::focused || !value || !budget.arm()) return false;
        GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(element.object()));
        if (!component || !budget.arm()) return false;
        ErrorSlot error;
        const gboolean done = atspi_component_grab_focus(component.get(), error.out());
        if (error || !done) return false;
        // GTK reports the new focus from an idle callback, after answering: the
        // change is complete once the element says so, or the time-out is up.
        while (!has(statesOf(*bus, element.object(), budget), ATSPI_STATE_FOCUSED) && budget.left() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    std::optional<bool> settable(const AtspiElement& element, std::string_view attribute) {
        if (attribute == ax::attribute::enhancedUserInterface) return element.isApplication();
        if (attribute != ax::attribute::focused) return false;
        const auto states = statesOf(*bus, element.object(), Budget(element.timeout()->milliseconds.load()));
        if (!states) return std::nullopt;
        return has(states, ATSPI_STATE_FOCUSABLE);
    }
};

Opened<AtspiAccessibility> AtspiAccessibility::connect() {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        g_log_set_default_handler(logMessage, nullptr);
        g_log_set_writer_func(logRecord, nullptr, nullptr);
    });

    auto bus = AccessibilityBus::connect();
    if (auto* failure = std::get_if<std::string>(&bus)) return Opened<AtspiAccessibility>::failed(*failure);
    auto worker = AtspiWorker::start();
    const int status = worker->call([] { return atspi_init(); });
    // 1: already joined by an earlier connection of this process.
    if (status != 0 && status != 1)
        return Opened<AtspiAccessibility>::failed("libatspi could not join the accessibility bus");
    return std::unique_ptr<AtspiAccessibility>(
        new AtspiAccessibility(std::move(std::get<std::unique_ptr<AccessibilityBus>>(bus)), worker));
}

AtspiAccessibility::AtspiAccessibility(std::unique_ptr<AccessibilityBus> bus, std::shared_ptr<AtspiWorker> worker)
    : bus_(std::move(bus)), worker_(std::move(worker)), session_(std::make_unique<Session>()) {
    session_->worker = worker_;
    session_->bus = bus_.get();
    worker_->call([this] { session_->treeSwitch = std::make_unique<TreeSwitch>(bus_->connection()); });
}

AtspiAccessibility::~AtspiAccessibility() {
    worker_->call([this] { session_.reset(); });
}

bool AtspiAccessibility::isProcessTrusted() { return bus_->answers() && bus_->isEnabled() == true; }

void AtspiAccessibility::requestTrust() {
    if (bus_->answers() && bus_->isEnabled() == false) bus_->enable();
}

Element AtspiAccessibility::applicationElement(ProcessId pid) {
    return worker_->call([&]() -> Element {
        return session_->wrap(session_->findApplication(pid), std::make_shared<Timeout>());
    });
}

void AtspiAccessibility::setMessagingTimeout(const Element& application, float seconds) {
    const auto* element = atspiElement(application);
    if (!element || !(seconds > 0)) return;
    const double milliseconds = std::ceil(static_cast<double>(seconds) * 1000.0);
    element->timeout()->milliseconds.store(milliseconds > 3'600'000 ? 3'600'000 : static_cast<int>(milliseconds));
}

std::optional<AXValue> AtspiAccessibility::copyAttributeValue(const Element& element, std::string_view attribute) {
    const auto* atspi = atspiElement(element);
    if (!atspi) return std::nullopt;
    return worker_->call([&] { return session_->read(*atspi, attribute); });
}

bool AtspiAccessibility::setAttributeValue(const Element& element, std::string_view attribute, bool value) {
    const auto* atspi = atspiElement(element);
    if (!atspi) return false;
    return worker_->call([&] { return session_->write(*atspi, attribute, value); });
}

std::optional<bool> AtspiAccessibility::isAttributeSettable(const Element& element, std::string_view attribute) {
    const auto* atspi = atspiElement(element);
    if (!atspi) return std::nullopt;
    return worker_->call([&] { return session_->settable(*atspi, attribute); });
}

}  // namespace pb::atspi
