/*
 * Turns loosely typed platform objects into the values a composition port may hold, and back into
 * floats or message text. A value goes through checkCompositionValue, which refuses it or returns
 * a normalised object; readCompositionComponents can then copy that object's numbers into a float
 * array. compositionTypesConnect answers the matching question for types alone. The functions keep
 * no state between calls, so they may be called in any order.
 */
#include "Platform/Composition/Document/CompositionPort.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/PixelBuffer.h"

#include <algorithm>
#include <cmath>

namespace Zelt::Platform {

namespace {

struct TypeName {
    CompositionValueType type;
    const char* name;
};
// Both name lookups search this one table, so the spelling read and the spelling printed stay the
// same. A type without a row would print as "unknown" and could not be read from a name.
constexpr TypeName kTypeNames[] = {
    {CompositionValueType::Image, "image"},   {CompositionValueType::Number, "number"},
    {CompositionValueType::Index, "index"},   {CompositionValueType::Boolean, "boolean"},
    {CompositionValueType::Color, "color"},   {CompositionValueType::Point, "point"},
    {CompositionValueType::String, "string"},
};

// An array whose elements are all numbers, with a count in [low, high]; null otherwise.
const Array* numberArray(const Object* value, size_t low, size_t high) {
    const auto* array = cast<Array>(value);
    if (!array || array->count() < low || array->count() > high) return nullptr;
    for (const auto& element : *array)
        if (!cast<Number>(element.get())) return nullptr;
    return array;
}

// The minimum is applied first and the maximum last, so the maximum wins if the two cross. NaN
// passes through, because comparisons with it are false, and the caller has to test for it.
double clampToPort(const CompositionPort& port, double value) {
    if (const auto* low = cast<Number>(port.minimum.get())) value = std::max(value, low->doubleValue());
    if (const auto* high = cast<Number>(port.maximum.get())) value = std::min(value, high->doubleValue());
    return value;
}

} // namespace

const char* compositionValueTypeName(CompositionValueType type) noexcept {
    for (const auto& entry : kTypeNames)
        if (entry.type == type) return entry.name;
    return "unknown";
}

std::optional<CompositionValueType> compositionValueTypeFromName(std::string_view name) noexcept {
    for (const auto& entry : kTypeNames)
        if (name == entry.name) return entry.type;
    return std::nullopt;
}

bool compositionTypesConnect(CompositionValueType from, CompositionValueType to) noexcept {
    if (from == to) return true;
    const bool fromNumeric = from == CompositionValueType::Number || from == CompositionValueType::Index;
    const bool toNumeric = to == CompositionValueType::Number || to == CompositionValueType::Index;
    if (fromNumeric && toNumeric) return true;
    // A number or index may feed a boolean, but a boolean feeds only another boolean; color,
    // point, string and image connect only to their own type.
    return fromNumeric && to == CompositionValueType::Boolean;
}

CompositionValueCheck checkCompositionValue(const CompositionPort& port, Object* value) {
    CompositionValueCheck result;
    switch (port.type) {
    case CompositionValueType::Image:
        if (!value || cast<PixelBuffer>(value)) result = {true, Ref<Object>::retain(value)};
        break;
    case CompositionValueType::Number:
        if (const auto* number = cast<Number>(value)) {
            const double clamped = clampToPort(port, number->doubleValue());
            // Tested after clamping: with a maximum of 1, infinity becomes 1 and is accepted,
            // while without a maximum it is refused. NaN is refused either way. A value already in
            // range keeps its own object; a new Number is made only when clamping changed it.
            if (std::isfinite(clamped))
                result = {true, clamped == number->doubleValue() ? Ref<Object>::retain(value)
                                                                 : Ref<Object>(Number::fromDouble(clamped))};
        }
        break;
    case CompositionValueType::Index:
        if (const auto* number = cast<Number>(value)) {
            // Tested before clamping, unlike the number case, so infinity is refused even when the
            // port has a maximum.
            if (!std::isfinite(number->doubleValue())) break;
            // Truncation comes before the range: 2.9 with a maximum of 1 goes to 2 and then to 1.
            const double clamped = clampToPort(port, std::trunc(number->doubleValue()));
            result = {true, Number::fromInt(static_cast<int64_t>(clamped))};
        }
        break;
    case CompositionValueType::Boolean:
        // A number counts as true unless it is zero, so 0.5 and -1 both give true.
        if (cast<Boolean>(value))
            result = {true, Ref<Object>::retain(value)};
        else if (const auto* number = cast<Number>(value))
            result = {true, Boolean::create(number->doubleValue() != 0.0)};
        break;
    case CompositionValueType::Color:
        if (const auto* array = numberArray(value, 3, 4)) {
            if (array->count() == 4) {
                result = {true, Ref<Object>::retain(value)};
            } else {
                // The caller's array is left as it was; a new one shares its three Numbers, so
                // [0.2, 0.4, 0.6] is stored as [0.2, 0.4, 0.6, 1].
                std::vector<Ref<Object>> components;
                for (const auto& element : *array)
                    components.push_back(element.share());
                components.push_back(Number::fromDouble(1.0));
                result = {true, Array::create(std::move(components))};
            }
        }
        break;
    case CompositionValueType::Point:
        if (numberArray(value, 2, 2)) result = {true, Ref<Object>::retain(value)};
        break;
    case CompositionValueType::String:
        if (const auto* text = cast<String>(value)) result = {true, String::createCopy(text)};
        break;
    }
    return result;
}

Ref<Object> createCompositionZeroValue(CompositionValueType type) {
    auto vector = [](std::initializer_list<double> values) {
        std::vector<Ref<Object>> components;
        for (double value : values)
            components.push_back(Number::fromDouble(value));
        return Array::create(std::move(components));
    };
    switch (type) {
    case CompositionValueType::Image:
        return nullptr;
    case CompositionValueType::Number:
        return Number::fromDouble(0.0);
    case CompositionValueType::Index:
        return Number::fromInt(0);
    case CompositionValueType::Boolean:
        return Boolean::create(false);
    case CompositionValueType::Color:
        return vector({0, 0, 0, 1});
    case CompositionValueType::Point:
        return vector({0, 0});
    case CompositionValueType::String:
        return String::create("");
    }
    return nullptr;
}

int readCompositionComponents(const Object* value, float out[4]) noexcept {
    if (const auto* number = cast<Number>(value)) {
        out[0] = number->floatValue();
        return 1;
    }
    if (const auto* boolean = cast<Boolean>(value)) {
        out[0] = boolean->value() ? 1.0f : 0.0f;
        return 1;
    }
    if (const auto* array = cast<Array>(value)) {
        int written = 0;
        // Elements that are no Number are passed over and later ones move up, so the return value
        // counts floats written, not positions read. Elements after the fourth float are ignored.
        for (size_t i = 0; i < array->count() && written < 4; ++i)
            if (const auto* number = array->atAs<Number>(i)) out[written++] = number->floatValue();
        return written;
    }
    return 0;
}

std::string describeCompositionValue(const Object* value) {
    // Null has to be answered first, since the fallback at the end calls value->type().
    if (!value) return "nothing";
    if (cast<Number>(value)) return "a number";
    if (cast<Boolean>(value)) return "a boolean";
    if (cast<String>(value)) return "a string";
    if (const auto* array = cast<Array>(value))
        return "an array of " + std::to_string(array->count()) +
               (array->count() == 1 ? " element" : " elements");
    if (cast<PixelBuffer>(value)) return "an image";
    return std::string("a ") + value->type().name();
}

} // namespace Zelt::Platform
