/*
 * Turns KEY=VALUE texts into a dictionary of typed values for a composition's inputs.
 * parseCompositionSettings splits each text and finds the port; parseCompositionValue picks a
 * parser by the port's type and passes the result through checkCompositionValue. The small parsers
 * report failure as an empty optional or null, parseCompositionValue adds the wording, and
 * parseCompositionSettings throws it as a ToolError with the whole assignment in front.
 */
#include "Tools/tessel/Commands/CompositionSettings.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Tools/tessel/ToolError.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<double> parseNumber(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The whole text must be used up, so 0.5x fails. The finite test refuses inf and nan, and also
    // 1e999, which strtod turns into infinity.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    // from_chars does not accept a leading plus sign, so +3 needs this.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading stops at the first character that is not a digit, so 3.5 ends early and is refused;
    // a number too large for 64 bits sets error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> parseBoolean(std::string_view text) {
    text = trimmed(text);
    // The comparison is case-sensitive: True matches neither list and gives no value.
    for (const char* yes : {"true", "yes", "on", "1"})
        if (text == yes) return true;
    for (const char* no : {"false", "no", "off", "0"})
        if (text == no) return false;
    return std::nullopt;
}

// Numbers separated by commas, `least` to `most` of them.
Ref<Object> parseComponents(std::string_view text, size_t least, size_t most) {
    std::vector<Ref<Object>> components;
    while (true) {
        // Without a comma find returns npos, and substr then takes the rest of the text as the
        // last component.
        const size_t comma = text.find(',');
        const auto number = parseNumber(text.substr(0, comma));
        // The count is tested before adding, so a fifth color component fails. An empty piece
        // fails too, as in 1,,2 or after a trailing comma.
        if (!number || components.size() == most) return nullptr;
        components.push_back(Number::fromDouble(*number));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (components.size() < least) return nullptr;
    return Array::create(std::move(components));
}

const char* expectedForm(CompositionValueType type) {
    switch (type) {
    case CompositionValueType::Number:
        return "a number";
    case CompositionValueType::Index:
        return "a whole number";
    case CompositionValueType::Boolean:
        return "true or false";
    case CompositionValueType::Color:
        return "a color r,g,b or r,g,b,a";
    case CompositionValueType::Point:
        return "a point x,y";
    case CompositionValueType::String:
        return "a text";
    case CompositionValueType::Image:
        break;
    }
    return "an image";
}

} // namespace

Ref<Object> parseCompositionValue(const CompositionPort& port, std::string_view text, std::string* error) {
    Ref<Object> value;
    switch (port.type) {
    case CompositionValueType::Number:
        if (const auto number = parseNumber(text)) value = Number::fromDouble(*number);
        break;
    case CompositionValueType::Index:
        if (const auto integer = parseInteger(text)) value = Number::fromInt(*integer);
        break;
    case CompositionValueType::Boolean:
        if (const auto boolean = parseBoolean(text)) value = Boolean::create(*boolean);
        break;
    case CompositionValueType::Color:
        value = parseComponents(text, 3, 4);
        break;
    case CompositionValueType::Point:
        value = parseComponents(text, 2, 2);
        break;
    case CompositionValueType::String:
        // The text is not trimmed, so spaces around it stay part of the value.
        value = String::create(text);
        break;
    case CompositionValueType::Image:
        if (error) *error = port.key + " is an image input, which --set cannot give";
        return nullptr;
    }
    if (value) {
        // The value that comes back from the check is the one returned, not the parsed one. A
        // refused value falls through to the same message as text that could not be parsed.
        CompositionValueCheck checked = checkCompositionValue(port, value.get());
        if (checked.accepted) return std::move(checked.value);
    }
    if (error)
        *error = port.key + " takes " + expectedForm(port.type) + ", not \"" + std::string(text) + "\"";
    return nullptr;
}

Ref<MutableDictionary> parseCompositionSettings(const Composition& composition,
                                                const std::string& compositionName,
                                                const std::vector<std::string>& assignments) {
    auto settings = MutableDictionary::create();
    for (const std::string& assignment : assignments) {
        // The first equals sign divides, so title=a=b sets title to a=b. An empty key is refused,
        // while an empty value goes on to the parser for its type.
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0)
            throw ToolError("--set " + assignment + ": expected KEY=VALUE");
        const std::string key = assignment.substr(0, equals);
        const CompositionPort* port = composition.inputPort(key);
        if (!port) {
            std::string known;
            for (const CompositionPort& input : composition.inputPorts()) {
                // Image inputs are left out of the suggestions because they cannot be set; naming
                // one still finds its port and fails later with a message of its own.
                if (input.type == CompositionValueType::Image) continue;
                known += (known.empty() ? "" : ", ") + input.key;
            }
            throw ToolError(
                "--set " + assignment + ": " + compositionName + " has no input \"" + key + "\" (" +
                (known.empty() ? std::string("it has none to set") : "its inputs: " + known) + ")");
        }
        std::string error;
        Ref<Object> value =
            parseCompositionValue(*port, std::string_view(assignment).substr(equals + 1), &error);
        if (!value) throw ToolError("--set " + assignment + ": " + error);
        settings->set(key, std::move(value));
    }
    return settings;
}

} // namespace Zelt::Tessel
