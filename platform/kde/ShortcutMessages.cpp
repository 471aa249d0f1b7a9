// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/ShortcutMessages.h"

#include <charconv>

#include "platform/kde/KdeKeys.h"

namespace pb::kde {

namespace {

// Builds the argument tuples for calls to kglobalaccel and reads its replies. An action's name
// carries the pid of the process that made it: actionName writes it and actionOwner reads it back,
// which lets abandonedActions pick out names whose process has ended. The calls that concern one
// action all take their identity from actionId, so they address the same entry. The readers only
// borrow the reply, and answer false or an empty list when it is null or of another type.
constexpr std::string_view actionPrefix = "paste-";
// SetPresent | NoAutoloading: active from now on, and the user's saved keys for it are not loaded.
constexpr guint32 setPresentNoAutoloading = 0x2 | 0x4;

// [component unique, action unique, component friendly, action friendly]
GVariant* actionId(ProcessId pid) {
    const std::string action = actionName(pid);
    const std::string component(componentName);
    const gchar* parts[] = {component.c_str(), action.c_str(), "paste-bridge",
                            "Paste annotated screenshots (while a bundle is armed)"};
    // GLib copies the strings, so the locals may go. The length is passed because the array has no
    // null at its end.
    return g_variant_new_strv(parts, 4);
}

}  // namespace

std::string actionName(ProcessId pid) { return std::string(actionPrefix) + std::to_string(pid); }

// The whole rest of the name must be a positive number that fits: "paste-42" gives 42, while
// "paste-", "paste-42x" and "paste-0" give 0.
ProcessId actionOwner(std::string_view action) {
    if (action.substr(0, actionPrefix.size()) != actionPrefix) return 0;
    const std::string_view digits = action.substr(actionPrefix.size());
    ProcessId pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
    return pid;
}

GVariant* doRegisterArguments(ProcessId pid) { return g_variant_new("(@as)", actionId(pid)); }

GVariant* setControlVArguments(ProcessId pid) {
    const gint32 keys[] = {qtControlV};
    GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys, 1, sizeof(gint32));
    // Each @ takes over a floating value, so neither the id nor the list is released here.
    return g_variant_new("(@as@aiu)", actionId(pid), list, setPresentNoAutoloading);
}

GVariant* actionIdArguments(ProcessId pid) { return g_variant_new("(@as)", actionId(pid)); }

// The temporary string supplies the terminating null that a string_view does not promise, and
// lives until GLib has copied it.
GVariant* componentArguments() { return g_variant_new("(s)", std::string(componentName).c_str()); }

GVariant* shortcutsByKeyArguments() { return g_variant_new("(i)", qtControlV); }

bool holdsControlV(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(ai)"))) return false;
    GVariant* keys = g_variant_get_child_value(reply, 0);
    gsize count = 0;
    const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(keys, &count, sizeof(gint32)));
    bool held = false;
    for (gsize i = 0; i < count; ++i) held = held || values[i] == qtControlV;
    g_variant_unref(keys);
    return held;
}

std::vector<std::string> otherOwnersOfControlV(GVariant* reply) {
    std::vector<std::string> owners;
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a(ssssssaiai))"))) return owners;
    GVariant* list = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar *action, *actionFriendly, *component, *componentFriendly, *context, *contextFriendly;
    GVariantIter *keys, *defaults;
    // The & strings point into the list, so they are copied before it is released; the two
    // iterators are new for each row and must be freed each time.
    while (g_variant_iter_next(&iter, "(&s&s&s&s&s&saiai)", &action, &actionFriendly, &component, &componentFriendly,
                               &context, &contextFriendly, &keys, &defaults)) {
        if (std::string_view(component) != componentName) owners.push_back(std::string(component) + "/" + action);
        g_variant_iter_free(keys);
        g_variant_iter_free(defaults);
    }
    g_variant_unref(list);
    return owners;
}

std::vector<std::string> abandonedActions(GVariant* reply, bool (*alive)(ProcessId)) {
    std::vector<std::string> abandoned;
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) return abandoned;
    GVariant* names = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name;
    while (g_variant_iter_next(&iter, "&s", &name))
        if (const ProcessId pid = actionOwner(name); pid != 0 && !alive(pid)) abandoned.emplace_back(name);
    g_variant_unref(names);
    return abandoned;
}

}  // namespace pb::kde
