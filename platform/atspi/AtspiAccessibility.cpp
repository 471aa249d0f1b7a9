// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/AtspiAccessibility.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/AccessibilityNames.h"
#include "platform/Log.h"
#include "platform/ProcessAge.h"
#include "platform/atspi/AccessibilityBus.h"
#include "platform/atspi/AtspiRoles.h"
#include "platform/atspi/AtspiWorker.h"
#include "platform/atspi/GLibHandles.h"
#include "platform/atspi/TreeSwitch.h"

// Every read is a plain method call on the accessibility bus. An application's
// AT-SPI bridge counts as its client whoever asks for its peer-to-peer address
// or its cache, or registers for events, and switches its event listeners on
// for them; when the last such client leaves it switches them off again, and
// Chromium crashes when that happens while it reports a key press. Calls like
// ours make no client: nothing is switched on, nothing is left when we go.
namespace pb::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// What an application's bridge answers until the logic sets a time-out.
constexpr int defaultTimeoutMs = 800;
// Finding an application asks the bus daemon and the registry, never the application.
constexpr int applicationLookupMs = 1000;
// A just-started browser stalls its main thread now and then for a few hundred ms (Firefox under load:
// 250-720 ms, once or twice in its first seconds, measured). One slow answer per application element,
// so per look-up, may take this long while the process is this young; a hung one costs it once.
constexpr int youngApplicationGraceMs = 750;
constexpr std::chrono::seconds youngApplicationFor{30};
constexpr const char* registryBusName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// One object on the bus: the application's bus name and the object's path.
struct Reference {
    std::string busName;
    std::string path;
    explicit operator bool() const { return !busName.empty() && !path.empty() && path != nullPath; }
    bool isApplication() const { return path == rootPath; }
};

Reference referenceIn(GVariant* reference) {
    if (!reference || !g_variant_is_of_type(reference, G_VARIANT_TYPE("(so)"))) return {};
    const gchar* busName = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reference, "(&s&o)", &busName, &path);
    return {busName, path};
}

std::vector<Reference> referencesIn(GVariant* array) {
    std::vector<Reference> references;
    if (!array || !g_variant_is_of_type(array, G_VARIANT_TYPE("a(so)"))) return references;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* busName = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &busName, &path))
        if (Reference reference{busName, path}) references.push_back(std::move(reference));
    return references;
}

// One application's messaging time-out, shared by every element read through it.
struct Timeout {
    std::atomic<int> milliseconds{defaultTimeoutMs};
    std::atomic<int> graceMs{0};  // the one longer wait still allowed (young applications)
};

class AtspiElement final : public ElementRef {
public:
    AtspiElement(Reference reference, std::shared_ptr<Timeout> timeout)
        : reference_(std::move(reference)), timeout_(std::move(timeout)) {}

    bool sameObject(const ElementRef& other) const override {
        const auto* atspi = dynamic_cast<const AtspiElement*>(&other);
        return atspi && atspi->reference_.busName == reference_.busName && atspi->reference_.path == reference_.path;
    }
    std::string describe() const override { return reference_.busName + reference_.path; }
    const Reference& reference() const { return reference_; }
    const std::shared_ptr<Timeout>& timeout() const { return timeout_; }

private:
    Reference reference_;
    std::shared_ptr<Timeout> timeout_;
};

const AtspiElement* atspiElement(const Element& element) { return dynamic_cast<const AtspiElement*>(element.get()); }

// One request of the logic, which may take several calls. Each call may take
// the application's messaging time-out, as each message to it may; the first
// that runs out ends the request, so an application that stops answering costs
// one time-out, and a busy one (a browser just started) still gets its time.
class Budget {
public:
    explicit Budget(int perCallMs) : perCallMs_(perCallMs) {}
    explicit Budget(Timeout& timeout) : perCallMs_(timeout.milliseconds.load()), grace_(&timeout.graceMs) {}
    int perCall() const { return timedOut_ ? 0 : std::max(perCallMs_, grace_ ? grace_->load() : 0); }
    bool* timedOut() { return &timedOut_; }
    // A call that took longer than the time-out used up the grace, answered or not.
    void took(Clock::duration duration) {
        if (!grace_ || duration <= std::chrono::milliseconds(perCallMs_) || grace_->exchange(0) == 0) return;
        log::debug("accessibility: a just-started application took %lld ms for one answer (its time-out: %d ms)",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()),
                   perCallMs_);
    }

private:
    int perCallMs_;
    std::atomic<int>* grace_ = nullptr;
    bool timedOut_ = false;
};

using Attributes = std::unordered_map<std::string, std::string>;
using States = std::optional<std::uint64_t>;

// Every call on one object, each bounded by what is left of the request.
class Calls {
public:
    Calls(AccessibilityBus& bus, Budget& budget) : bus_(bus), budget_(budget) {}

    GVariantPtr call(const Reference& object, const char* interface, const char* method, GVariant* parameters,
                     const GVariantType* replyType) const {
        return timed([&] {
            return bus_.call(object.busName, object.path, interface, method, parameters, replyType,
                             budget_.perCall(), budget_.timedOut());
        });
    }
    GVariantPtr property(const Reference& object, const char* name) const {
        return timed([&] {
            return bus_.property(object.busName, object.path, accessibleInterface, name, budget_.perCall(),
                                 budget_.timedOut());
        });
    }

    std::optional<AtspiRole> role(const Reference& object) const {
        GVariantPtr reply = call(object, accessibleInterface, "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
        if (!reply) return std::nullopt;
        guint32 role = ATSPI_ROLE_INVALID;
        g_variant_get(reply.get(), "(u)", &role);
        if (role == ATSPI_ROLE_INVALID || role >= ATSPI_ROLE_LAST_DEFINED) return std::nullopt;
        return static_cast<AtspiRole>(role);
    }

    States states(const Reference& object) const {
        States states =
            timed([&] { return bus_.states(object.busName, object.path, budget_.perCall(), budget_.timedOut()); });
        if (states && (*states >> ATSPI_STATE_DEFUNCT) & 1) return std::nullopt;
        return states;
    }

    std::optional<Attributes> attributes(const Reference& object, const char* interface = accessibleInterface) const {
        GVariantPtr reply = call(object, interface, "GetAttributes", nullptr, G_VARIANT_TYPE("(a{ss})"));
        if (!reply) return std::nullopt;
        GVariantPtr pairs(g_variant_get_child_value(reply.get(), 0));
        Attributes attributes;
        GVariantIter iter;
        g_variant_iter_init(&iter, pairs.get());
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) attributes.emplace(key, value);
        return attributes;
    }

    std::optional<std::string> text(const Reference& object, const char* name) const {
        GVariantPtr value = property(object, name);
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
        return std::string(g_variant_get_string(value.get(), nullptr));
    }

    std::optional<std::vector<Reference>> children(const Reference& object) const {
        GVariantPtr reply = call(object, accessibleInterface, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"));
        if (!reply) return std::nullopt;
        GVariantPtr array(g_variant_get_child_value(reply.get(), 0));
        return referencesIn(array.get());
    }

    Reference parent(const Reference& object) const {
        // Above an application is the desktop, which is nobody's window.
        if (object.isApplication()) return {};
        GVariantPtr value = property(object, "Parent");
        Reference parent = referenceIn(value.get());
        if (parent.busName == registryBusName) return {};
        return parent;
    }

    bool grabFocus(const Reference& object) const {
        GVariantPtr reply = call(object, "org.a11y.atspi.Component", "GrabFocus", nullptr, G_VARIANT_TYPE("(b)"));
        gboolean done = FALSE;
        if (reply) g_variant_get(reply.get(), "(b)", &done);
        return done != FALSE;
    }

    // Collection GetMatches for one state, in canonical order.
    std::vector<Reference> withState(const Reference& frame, AtspiStateType state) const {
        const auto bit = static_cast<std::uint64_t>(1) << state;
        const gint32 states[2] = {static_cast<gint32>(bit & 0xffffffffU), static_cast<gint32>(bit >> 32)};
        const gint32 roles[4] = {0, 0, 0, 0};
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        GVariantBuilder interfaces;
        g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
        GVariant* rule = g_variant_new(
            "(@aii@a{ss}i@aii@asib)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, states, 2, sizeof(gint32)),
            static_cast<gint32>(ATSPI_Collection_MATCH_ALL), g_variant_builder_end(&attributes),
            static_cast<gint32>(ATSPI_Collection_MATCH_ALL),
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, roles, 4, sizeof(gint32)),
            static_cast<gint32>(ATSPI_Collection_MATCH_ALL), g_variant_builder_end(&interfaces),
            static_cast<gint32>(ATSPI_Collection_MATCH_ALL), FALSE);
        GVariantPtr reply = call(frame, "org.a11y.atspi.Collection", "GetMatches",
                                 g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                               static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 0, TRUE),
                                 G_VARIANT_TYPE("(a(so))"));
        if (!reply) return {};
        GVariantPtr array(g_variant_get_child_value(reply.get(), 0));
        return referencesIn(array.get());
    }

private:
    template <typename Call>
    auto timed(Call&& call) const -> std::invoke_result_t<Call&> {
        const auto start = Clock::now();
        auto result = call();
        budget_.took(Clock::now() - start);
        return result;
    }

    AccessibilityBus& bus_;
    Budget& budget_;
};

bool has(const States& states, AtspiStateType state) { return states && ((*states >> state) & 1); }

std::optional<std::string> lookup(const std::optional<Attributes>& attributes, const char* key) {
    if (!attributes) return std::nullopt;
    const auto found = attributes->find(key);
    if (found == attributes->end()) return std::nullopt;
    return found->second;
}

// The application's window with the keyboard: its frame with the active state.
// Chromium shows that state only to clients that take its events, which we
// never are (nor does a just-started Firefox yet); there, its only showing
// frame, or the one showing frame named as the front window. For the main
// window, failing all, the first showing frame.
Reference frameOf(const Calls& calls, const Reference& application, const FrontWindowTitle& frontTitle,
                  bool orShowing) {
    auto frames = calls.children(application);
    if (!frames) return {};
    std::vector<Reference> showing;
    for (auto& frame : *frames) {
        const auto states = calls.states(frame);
        if (has(states, ATSPI_STATE_ACTIVE)) return frame;
        if (has(states, ATSPI_STATE_SHOWING)) showing.push_back(frame);
    }
    // The application is in front (the logic asks only then): its one window is the focused one.
    if (showing.size() == 1) return showing.front();
    if (const auto title = frontTitle ? frontTitle() : std::nullopt) {
        Reference named;
        for (auto& frame : showing) {
            if (calls.text(frame, "Name") != *title) continue;
            if (named) return orShowing ? showing.front() : Reference{};  // two windows alike: neither is sure
            named = frame;
        }
        if (named) return named;
    }
    if (orShowing && !showing.empty()) return showing.front();
    return {};
}

bool insideWebPage(const Calls& calls, Reference current) {
    for (int step = 0; current && step < 64; ++step) {
        const auto role = calls.role(current);
        if (!role || *role == ATSPI_ROLE_FRAME || *role == ATSPI_ROLE_APPLICATION) return false;
        if (*role == ATSPI_ROLE_DOCUMENT_WEB) return true;
        current = calls.parent(current);
    }
    return false;
}

// The focused element inside `frame`. Hidden documents elsewhere (a browser's
// omnibox popup) carry the focused state too, so the search stays in the frame.
Reference focusedIn(const Calls& calls, const Reference& frame) {
    auto found = calls.withState(frame, ATSPI_STATE_FOCUSED);
    if (found.empty()) return {};
    if (found.size() == 1) return found.front();
    // A web page keeps a focused element of its own while the browser's
    // address bar has the keyboard: an element outside every page wins.
    // Otherwise the deepest, which comes last in canonical order.
    for (auto& match : found)
        if (!insideWebPage(calls, match)) return match;
    return found.back();
}

std::optional<std::string> pageAddress(const Calls& calls, const Reference& object) {
    // Chromium claims every interface on every object: only the page itself counts.
    if (calls.role(object) != ATSPI_ROLE_DOCUMENT_WEB) return std::nullopt;
    const auto attributes = calls.attributes(object, "org.a11y.atspi.Document");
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

// GLib reports to standard error, where bridge mode writes nothing: its
// messages go to the diagnostics log instead.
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
    AccessibilityBus* bus = nullptr;
    std::unordered_map<ProcessId, Reference> applications;
    // Applications whose whole tree has been switched on (by bus name).
    std::set<std::string> switchedOn;
    std::unique_ptr<TreeSwitch> treeSwitch;
    FrontWindowTitle frontTitle;

    static Element wrap(Reference reference, const std::shared_ptr<Timeout>& timeout) {
        if (!reference) return nullptr;
        return std::make_shared<AtspiElement>(std::move(reference), timeout);
    }

    Reference findApplication(ProcessId pid) {
        Budget budget(applicationLookupMs);
        const auto isOf = [&](const Reference& application) {
            return bus->processOf(application.busName, budget.perCall()) == static_cast<std::uint32_t>(pid);
        };
        if (auto known = applications.find(pid); known != applications.end()) {
            if (isOf(known->second)) return known->second;
            applications.erase(known);
        }
        auto candidates = Calls(*bus, budget).children({registryBusName, rootPath});
        if (!candidates) return {};
        for (auto& candidate : *candidates) {
            if (!isOf(candidate)) continue;
            applications[pid] = candidate;
            return candidate;
        }
        return {};
    }

    // Chromium shows every client empty frames until some client reads an
    // attribute of its application object; one read switches the tree on. It
    // builds the tree after answering, so nothing is gained by waiting for the
    // answer, and a young application's slow answer would eat the request's time.
    bool switchTreeOn(const Reference& application) {
        if (!treeSwitch) return false;
        if (switchedOn.insert(application.busName).second) treeSwitch->switchOn(application.busName);
        return true;
    }

    // One read of one attribute: what a reader below is given.
    struct Read {
        Session& session;
        const AtspiElement& element;
        const Reference& object;
        const Calls& calls;
        std::string_view attribute;

        std::optional<AXValue> wrapped(Reference found) const {
            if (!found) return std::nullopt;
            return AXValue{wrap(std::move(found), element.timeout())};
        }
        static std::optional<AXValue> text(std::optional<std::string> value) {
            if (!value) return std::nullopt;
            return AXValue{std::move(*value)};
        }
    };
    using Reader = std::optional<AXValue> (*)(const Read&);

    static std::optional<AXValue> windowOrFocus(const Read& r) {
        if (!r.object.isApplication()) return std::nullopt;
        r.session.switchTreeOn(r.object);
        if (r.attribute == ax::attribute::mainWindow)
            return r.wrapped(frameOf(r.calls, r.object, r.session.frontTitle, true));
        Reference frame = frameOf(r.calls, r.object, r.session.frontTitle, false);
        if (!frame || r.attribute == ax::attribute::focusedWindow) return r.wrapped(std::move(frame));
        return r.wrapped(focusedIn(r.calls, frame));
    }
    static std::optional<AXValue> role(const Read& r) {
        const auto role = r.calls.role(r.object);
        if (!role) return std::nullopt;
        bool multiLine = false, singleLine = false;
        if (roleNeedsLineStates(*role))
            if (const auto states = r.calls.states(r.object)) {
                multiLine = has(states, ATSPI_STATE_MULTI_LINE);
                singleLine = has(states, ATSPI_STATE_SINGLE_LINE);
            }
        return AXValue{std::string(axRoleFor(*role, multiLine, singleLine))};
    }
    static std::optional<AXValue> parent(const Read& r) { return r.wrapped(r.calls.parent(r.object)); }
    static std::optional<AXValue> children(const Read& r) {
        auto children = r.calls.children(r.object);
        if (!children) return std::nullopt;
        std::vector<AXValue> elements;
        for (auto& child : *children) elements.push_back(AXValue{wrap(std::move(child), r.element.timeout())});
        return AXValue{std::move(elements)};
    }
    static std::optional<AXValue> domIdentifier(const Read& r) {
        return Read::text(lookup(r.calls.attributes(r.object), "id"));
    }
    static std::optional<AXValue> domClassList(const Read& r) {
        if (auto classes = lookup(r.calls.attributes(r.object), "class")) return AXValue{classList(*classes)};
        return std::nullopt;
    }
    static std::optional<AXValue> placeholder(const Read& r) {
        const auto attributes = r.calls.attributes(r.object);
        auto placeholder = lookup(attributes, "placeholder");
        if (!placeholder) placeholder = lookup(attributes, "placeholder-text");
        return Read::text(std::move(placeholder));
    }
    static std::optional<AXValue> identifier(const Read& r) {
        auto id = r.calls.text(r.object, "AccessibleId");
        // An unset accessible id reads as empty: it is absent.
        if (id && id->empty()) return std::nullopt;
        return Read::text(std::move(id));
    }
    static std::optional<AXValue> title(const Read& r) { return Read::text(r.calls.text(r.object, "Name")); }
    static std::optional<AXValue> description(const Read& r) {
        return Read::text(r.calls.text(r.object, "Description"));
    }
    static std::optional<AXValue> focused(const Read& r) {
        const auto states = r.calls.states(r.object);
        if (!states) return std::nullopt;
        return AXValue{has(states, ATSPI_STATE_FOCUSED)};
    }
    static std::optional<AXValue> enabled(const Read& r) {
        const auto states = r.calls.states(r.object);
        if (!states) return std::nullopt;
        return AXValue{has(states, ATSPI_STATE_ENABLED) || has(states, ATSPI_STATE_SENSITIVE)};
    }
    static std::optional<AXValue> url(const Read& r) {
        if (auto address = pageAddress(r.calls, r.object)) return AXValue{AXUrl{std::move(*address)}};
        return std::nullopt;
    }

    // Every attribute the logic reads, and where AT-SPI keeps it.
    static constexpr std::pair<std::string_view, Reader> readers[] = {
        {ax::attribute::focusedWindow, windowOrFocus},
        {ax::attribute::mainWindow, windowOrFocus},
        {ax::attribute::focusedElement, windowOrFocus},
        {ax::attribute::role, role},
        {ax::attribute::parent, parent},
        {ax::attribute::children, children},
        {ax::attribute::domIdentifier, domIdentifier},
        {ax::attribute::domClassList, domClassList},
        {ax::attribute::placeholder, placeholder},
        {ax::attribute::identifier, identifier},
        {ax::attribute::title, title},
        {ax::attribute::description, description},
        {ax::attribute::focused, focused},
        {ax::attribute::enabled, enabled},
        {ax::attribute::url, url},
    };

    std::optional<AXValue> read(const AtspiElement& element, std::string_view attribute) {
        const auto* entry = std::find_if(std::begin(readers), std::end(readers),
                                         [&](const auto& reader) { return reader.first == attribute; });
        if (entry == std::end(readers)) return std::nullopt;
        Budget budget(*element.timeout());
        const Calls calls(*bus, budget);
        return entry->second(Read{*this, element, element.reference(), calls, attribute});
    }

    bool write(const AtspiElement& element, std::string_view attribute, bool value) {
        const Reference& object = element.reference();
        const int timeoutMs = element.timeout()->milliseconds.load();
        Budget budget(timeoutMs);
        const Calls calls(*bus, budget);
        if (attribute == ax::attribute::enhancedUserInterface)
            return value && object.isApplication() && switchTreeOn(object);
        if (attribute != ax::attribute::focused || !value || !calls.grabFocus(object)) return false;
        // GTK reports the new focus from an idle callback, after answering: the
        // change is complete once the element says so, or the time-out is up.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!has(calls.states(object), ATSPI_STATE_FOCUSED) && budget.perCall() > 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    std::optional<bool> settable(const AtspiElement& element, std::string_view attribute) {
        if (attribute == ax::attribute::enhancedUserInterface) return element.reference().isApplication();
        if (attribute != ax::attribute::focused) return false;
        Budget budget(*element.timeout());
        const auto states = Calls(*bus, budget).states(element.reference());
        if (!states) return std::nullopt;
        return has(states, ATSPI_STATE_FOCUSABLE);
    }
};

Opened<AtspiAccessibility> AtspiAccessibility::connect(FrontWindowTitle frontTitle) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        g_log_set_default_handler(logMessage, nullptr);
        g_log_set_writer_func(logRecord, nullptr, nullptr);
    });

    auto bus = AccessibilityBus::connect();
    if (auto* failure = std::get_if<std::string>(&bus)) return Opened<AtspiAccessibility>::failed(*failure);
    return std::unique_ptr<AtspiAccessibility>(new AtspiAccessibility(
        std::move(std::get<std::unique_ptr<AccessibilityBus>>(bus)), AtspiWorker::start(), std::move(frontTitle)));
}

AtspiAccessibility::AtspiAccessibility(std::unique_ptr<AccessibilityBus> bus, std::shared_ptr<AtspiWorker> worker,
                                       FrontWindowTitle frontTitle)
    : bus_(std::move(bus)), worker_(std::move(worker)), session_(std::make_unique<Session>()) {
    session_->bus = bus_.get();
    session_->frontTitle = std::move(frontTitle);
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
        auto timeout = std::make_shared<Timeout>();
        if (const auto age = processAge(pid); age && *age < youngApplicationFor)
            timeout->graceMs.store(youngApplicationGraceMs);
        return Session::wrap(session_->findApplication(pid), timeout);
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
