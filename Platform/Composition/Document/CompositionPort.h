#pragma once
// The typed ports of compositions and patches: a published input or output, or one input of a
// patch class. Values travel as platform objects: Number for number and index, Boolean for
// boolean, an Array of four Numbers for color, of two Numbers for point, String for string and a
// PixelBuffer for image.

#include "Platform/Core/Ref.h"

#include <optional>
#include <string>
#include <string_view>

namespace Zelt::Platform {

enum class CompositionValueType { Image, Number, Index, Boolean, Color, Point, String };

// "image", "number", "index", "boolean", "color", "point", "string".
const char* compositionValueTypeName(CompositionValueType type) noexcept;
std::optional<CompositionValueType> compositionValueTypeFromName(std::string_view name) noexcept;

// Whether an output of type `from` may feed an input of type `to`: equal types, number and index
// either way, and a number or index into a boolean.
bool compositionTypesConnect(CompositionValueType from, CompositionValueType to) noexcept;

struct CompositionPort {
    std::string key;
    CompositionValueType type = CompositionValueType::Number;
    Ref<Object> defaultValue; // null for images
    Ref<Object> minimum;      // Number or null (number and index only)
    Ref<Object> maximum;

    CompositionPort() = default;
    CompositionPort(std::string portKey, CompositionValueType portType, Ref<Object> value = nullptr,
                    Ref<Object> low = nullptr, Ref<Object> high = nullptr)
        : key(std::move(portKey)), type(portType), defaultValue(std::move(value)), minimum(std::move(low)),
          maximum(std::move(high)) {}
    CompositionPort(const CompositionPort& other)
        : key(other.key), type(other.type), defaultValue(other.defaultValue.share()),
          minimum(other.minimum.share()), maximum(other.maximum.share()) {}
    CompositionPort& operator=(const CompositionPort& other) {
        if (this != &other) *this = CompositionPort(other);
        return *this;
    }
    CompositionPort(CompositionPort&&) noexcept = default;
    CompositionPort& operator=(CompositionPort&&) noexcept = default;
    ~CompositionPort() = default;
};

// Result of checking a value against a port.
struct CompositionValueCheck {
    bool accepted = false;
    Ref<Object> value; // the value to store: normalised (clamped, widened), may be null for images
};

// Checks `value` against the port's type and normalises it: numbers are clamped to the port's
// range, indices truncated toward zero, a number given for a boolean becomes a Boolean, a color of
// three components gains alpha 1. Null is accepted only for images (it clears the input).
CompositionValueCheck checkCompositionValue(const CompositionPort& port, Object* value);

// The value of a port that names none: 0, false, opaque black ([0, 0, 0, 1]), [0, 0], "", and
// null for image.
Ref<Object> createCompositionZeroValue(CompositionValueType type);

// Reads a checked value: numbers (index, boolean as 0/1), vector components (up to four; missing
// ones keep what `out` holds). Return the count of components written.
int readCompositionComponents(const Object* value, float out[4]) noexcept;

// A short description of a value for messages ("a number", "an array of 3 elements", ...).
std::string describeCompositionValue(const Object* value);

} // namespace Zelt::Platform
