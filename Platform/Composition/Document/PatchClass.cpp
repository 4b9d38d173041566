/*
 * Holds the fixed tables behind patch classes: class names with their kinds, the input ports of
 * each kind, and the blend mode names. A class name is looked up first, and the kind found there
 * then selects the port list. The tables are constant and live as long as the program, so the
 * pointers and spans handed out stay valid. Port lists are built anew on each call.
 */
#include "Platform/Composition/Document/PatchClass.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"

namespace Zelt::Platform {

namespace {

// A new kind needs a row here to be found by name, and a case in patchClassInputPorts to get
// ports.
constexpr PatchClass kClasses[] = {
    {"Shader", PatchClassKind::Shader},
    {"ISF", PatchClassKind::Isf},
    {"Macro", PatchClassKind::Macro},
    {"KorvidVideoInput", PatchClassKind::VideoInput},
    {"ColorMatrix", PatchClassKind::ColorMatrix},
    {"ColorControls", PatchClassKind::ColorControls},
    {"GaussianBlur", PatchClassKind::GaussianBlur},
    {"Blend", PatchClassKind::Blend},
    {"Transform", PatchClassKind::Transform},
    {"Crop", PatchClassKind::Crop},
    {"Solid", PatchClassKind::Solid},
    {"LinearGradient", PatchClassKind::LinearGradient},
};

// The position is the mode's number as blendModeFromName returns it, so reordering the names
// renumbers the modes; append new ones at the end.
constexpr std::string_view kBlendModes[] = {"normal", "multiply", "screen", "add", "difference"};

// Boxes the components in the order given, so {0.5, 0.5} becomes an Array of two Numbers.
Ref<Object> vector(std::initializer_list<double> components) {
    std::vector<Ref<Object>> elements;
    for (double c : components)
        elements.push_back(Number::fromDouble(c));
    return Array::create(std::move(elements));
}

// Gives only key and type; an image port has no default value or range here.
CompositionPort image(const char* key) {
    return {key, CompositionValueType::Image};
}
// Takes the default first, then the lower and upper bound; swapped arguments would still compile,
// as all three are doubles.
CompositionPort number(const char* key, double value, double low, double high) {
    return {key, CompositionValueType::Number, Number::fromDouble(value), Number::fromDouble(low),
            Number::fromDouble(high)};
}
CompositionPort color(const char* key, std::initializer_list<double> value) {
    return {key, CompositionValueType::Color, vector(value)};
}
CompositionPort point(const char* key, std::initializer_list<double> value) {
    return {key, CompositionValueType::Point, vector(value)};
}
CompositionPort text(const char* key, const char* value) {
    return {key, CompositionValueType::String, String::create(value)};
}

} // namespace

const PatchClass* findPatchClass(std::string_view name) noexcept {
    for (const auto& entry : kClasses)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::span<const PatchClass> patchClasses() noexcept {
    return kClasses;
}

// The switch has no default label, so a compiler can warn when a new kind lacks a case; without
// one, that kind would get an empty list just like Shader.
std::vector<CompositionPort> patchClassInputPorts(PatchClassKind kind) {
    std::vector<CompositionPort> ports;
    switch (kind) {
    case PatchClassKind::Shader:
    case PatchClassKind::Isf:
    case PatchClassKind::Macro:
        break;
    case PatchClassKind::VideoInput:
        ports.push_back(text("device", ""));
        break;
    case PatchClassKind::ColorMatrix:
        ports.push_back(image("inputImage"));
        // The four vectors default to the rows of the 4x4 identity matrix, and the bias to zero.
        ports.push_back(color("rVector", {1, 0, 0, 0}));
        ports.push_back(color("gVector", {0, 1, 0, 0}));
        ports.push_back(color("bVector", {0, 0, 1, 0}));
        ports.push_back(color("aVector", {0, 0, 0, 1}));
        ports.push_back(color("biasVector", {0, 0, 0, 0}));
        break;
    case PatchClassKind::ColorControls:
        ports.push_back(image("inputImage"));
        ports.push_back(number("brightness", 0.0, -1.0, 1.0));
        ports.push_back(number("contrast", 1.0, 0.0, 4.0));
        ports.push_back(number("saturation", 1.0, 0.0, 4.0));
        break;
    case PatchClassKind::GaussianBlur:
        ports.push_back(image("inputImage"));
        ports.push_back(number("radius", 10.0, 0.0, 100.0));
        ports.push_back(number("sigma", 0.0, 0.0, 100.0));
        break;
    case PatchClassKind::Blend:
        ports.push_back(image("inputImage"));
        ports.push_back(image("backgroundImage"));
        // The default must be spelled as in kBlendModes, or blendModeFromName would give -1 for
        // it.
        ports.push_back(text("mode", "normal"));
        ports.push_back(number("opacity", 1.0, 0.0, 1.0));
        break;
    case PatchClassKind::Transform:
        ports.push_back(image("inputImage"));
        ports.push_back(point("scale", {1, 1}));
        ports.push_back(number("rotation", 0.0, -36000.0, 36000.0));
        ports.push_back(point("translation", {0, 0}));
        ports.push_back(point("center", {0.5, 0.5}));
        break;
    case PatchClassKind::Crop:
        ports.push_back(image("inputImage"));
        ports.push_back(point("origin", {0, 0}));
        ports.push_back(point("size", {1, 1}));
        break;
    case PatchClassKind::Solid:
        ports.push_back(color("color", {0, 0, 0, 1}));
        break;
    case PatchClassKind::LinearGradient:
        ports.push_back(point("start", {0, 0}));
        ports.push_back(point("end", {0, 1}));
        ports.push_back(color("startColor", {0, 0, 0, 1}));
        ports.push_back(color("endColor", {1, 1, 1, 1}));
        break;
    }
    return ports;
}

// Compares the whole text exactly: "screen" gives 2, while "Screen" or an empty text gives -1,
// which callers must check before using the result as an index.
int blendModeFromName(std::string_view name) noexcept {
    for (size_t i = 0; i < std::size(kBlendModes); ++i)
        if (kBlendModes[i] == name) return static_cast<int>(i);
    return -1;
}

std::span<const std::string_view> blendModeNames() noexcept {
    return kBlendModes;
}

} // namespace Zelt::Platform
