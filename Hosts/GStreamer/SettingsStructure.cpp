/*
 * Turns a settings text into a dictionary keyed by input name, leaving the syntax to GStreamer's
 * own structure parser. Each field takes two steps: platformValue makes a platform object from the
 * type the parser chose, then checkCompositionValue decides whether the named input takes it. The
 * first field that fails ends the work with null, so a caller gets a complete dictionary or none
 * at all.
 */
#include "Hosts/GStreamer/SettingsStructure.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"

#include <gst/gst.h>

#include <memory>
#include <vector>

namespace Zelt::GStreamer {

using namespace Zelt::Platform;

namespace {

// Lets every return path of parseSettings free the structure. unique_ptr does not call it on null,
// so a text that fails to parse needs no special case.
struct StructureDeleter {
    void operator()(GstStructure* structure) const noexcept { gst_structure_free(structure); }
};
using StructureHandle = std::unique_ptr<GstStructure, StructureDeleter>;

std::optional<double> numberOf(const GValue* value) {
    GValue converted = G_VALUE_INIT;
    g_value_init(&converted, G_TYPE_DOUBLE);
    // Booleans and strings are refused before a transform is tried, so true can never pass as a
    // number. A fraction does pass: 1/2 gives 0.5.
    const bool ok = G_VALUE_TYPE(value) != G_TYPE_BOOLEAN && G_VALUE_TYPE(value) != G_TYPE_STRING &&
                    g_value_type_transformable(G_VALUE_TYPE(value), G_TYPE_DOUBLE) &&
                    g_value_transform(value, &converted);
    const double number = ok ? g_value_get_double(&converted) : 0.0;
    g_value_unset(&converted);
    if (!ok) return std::nullopt;
    return number;
}

// Platform value of a GValue, before it is checked against the input's type.
Ref<Object> platformValue(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_BOOLEAN) return Boolean::create(g_value_get_boolean(value));
    if (type == G_TYPE_STRING)
        return String::create(g_value_get_string(value) ? g_value_get_string(value) : "");
    // Both spellings are taken, <1.0,0.5> as an array and {1.0,0.5} as a list, and both give the
    // same Array.
    if (type == GST_TYPE_ARRAY || type == GST_TYPE_LIST) {
        const guint size =
            type == GST_TYPE_ARRAY ? gst_value_array_get_size(value) : gst_value_list_get_size(value);
        std::vector<Ref<Object>> components;
        for (guint index = 0; index < size; ++index) {
            const GValue* component = type == GST_TYPE_ARRAY ? gst_value_array_get_value(value, index)
                                                             : gst_value_list_get_value(value, index);
            const auto number = numberOf(component);
            // One component that is not a number, a nested array included, rejects the whole
            // value.
            if (!number) return nullptr;
            components.push_back(Number::fromDouble(*number));
        }
        return Array::create(std::move(components));
    }
    // Integers stay integers instead of going through a double, so an index of 3 reaches the type
    // check as 3 and not as 3.0.
    if (type == G_TYPE_INT || type == G_TYPE_UINT || type == G_TYPE_INT64 || type == G_TYPE_UINT64) {
        GValue converted = G_VALUE_INIT;
        g_value_init(&converted, G_TYPE_INT64);
        g_value_transform(value, &converted);
        auto number = Number::fromInt(g_value_get_int64(&converted));
        g_value_unset(&converted);
        return number;
    }
    if (const auto number = numberOf(value)) return Number::fromDouble(*number);
    return nullptr;
}

std::string describeValue(const GValue* value) {
    gchar* text = gst_value_serialize(value);
    // Types that GStreamer cannot write as text are described by their type name.
    std::string result = text ? text : g_type_name(G_VALUE_TYPE(value));
    g_free(text);
    return result;
}

std::string knownInputs(const Composition& composition) {
    std::string known;
    for (const CompositionPort& input : composition.inputPorts()) {
        // Image inputs are left out because parseSettings refuses them, so the message offers only
        // keys that can be set.
        if (input.type == CompositionValueType::Image) continue;
        known += (known.empty() ? "" : ", ") + input.key;
    }
    return known.empty() ? "it has none to set" : "its inputs: " + known;
}

} // namespace

Ref<MutableDictionary> parseSettings(const Composition& composition, const std::string& text,
                                     std::string* error) {
    auto settings = MutableDictionary::create();
    if (text.find_first_not_of(" \t") == std::string::npos) return settings;
    // The parser expects a structure name before the fields, so a fixed one goes in front:
    // "intensity=0.5" is parsed as "settings, intensity=0.5".
    StructureHandle structure(gst_structure_from_string(("settings, " + text).c_str(), nullptr));
    if (!structure) {
        if (error) *error = "settings \"" + text + "\" are not KEY=VALUE, KEY=VALUE, ...";
        return nullptr;
    }
    const int count = gst_structure_n_fields(structure.get());
    for (int index = 0; index < count; ++index) {
        const std::string key = gst_structure_nth_field_name(structure.get(), static_cast<guint>(index));
        const GValue* given = gst_structure_get_value(structure.get(), key.c_str());
        const CompositionPort* port = composition.inputPort(key);
        if (!port || port->type == CompositionValueType::Image) {
            if (error)
                *error =
                    "the composition has no input \"" + key + "\" to set (" + knownInputs(composition) + ")";
            return nullptr;
        }
        Ref<Object> value = platformValue(given);
        CompositionValueCheck checked;
        // A value without a platform form skips the check and relies on a fresh
        // CompositionValueCheck not being accepted, so it ends in the same error as a wrong type.
        if (value) checked = checkCompositionValue(*port, value.get());
        if (!checked.accepted) {
            if (error)
                *error = "input \"" + key + "\" takes a " + compositionValueTypeName(port->type) + ", not " +
                         describeValue(given);
            return nullptr;
        }
        // What goes in is the value the check returned, not the one handed to it.
        settings->set(key, std::move(checked.value));
    }
    return settings;
}

} // namespace Zelt::GStreamer
