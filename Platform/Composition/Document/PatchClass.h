#pragma once
// The patch classes a composition may use, and the input ports of those whose ports are fixed.
// Shader, ISF and Macro patches take their ports from their source, file or published ports.

#include "Platform/Composition/Document/CompositionPort.h"

#include <span>
#include <string_view>
#include <vector>

namespace Zelt::Platform {

enum class PatchClassKind {
    Shader,
    Isf,
    Macro,
    VideoInput,
    ColorMatrix,
    ColorControls,
    GaussianBlur,
    Blend,
    Transform,
    Crop,
    Solid,
    LinearGradient,
};

struct PatchClass {
    std::string_view name;
    PatchClassKind kind;
};

// The class named `name` (case-sensitive), or null.
const PatchClass* findPatchClass(std::string_view name) noexcept;
std::span<const PatchClass> patchClasses() noexcept;

// The fixed input ports of a class, in order; empty for Shader, ISF and Macro.
std::vector<CompositionPort> patchClassInputPorts(PatchClassKind kind);

// The name of the one output every patch class has.
inline constexpr std::string_view kPatchOutputImageKey = "outputImage";

// Blend modes, by the text of the "mode" input; -1 for an unknown text.
int blendModeFromName(std::string_view name) noexcept;
std::span<const std::string_view> blendModeNames() noexcept;

} // namespace Zelt::Platform
