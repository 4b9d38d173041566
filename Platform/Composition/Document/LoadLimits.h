#pragma once
// Bounds on what loading one composition may cost, so that a hostile or mistaken document is
// refused with a message naming the bound instead of taking the machine's memory or minutes of
// its time (docs/composition-format.md lists them).

#include <cstddef>
#include <cstdint>

namespace Zelt::Platform {

// Pixels that the images a composition imports may decode to, all together: 64 Mi pixels (one
// 8192x8192 picture, 256 MiB as RGBA).
inline constexpr uint64_t kMaxImportedPixels = 64ull << 20;
// Bytes of one shader stage's source after its macros are expanded, as the GL driver's
// preprocessor would expand them.
inline constexpr size_t kMaxExpandedShaderSource = 8u << 20;
// Bytes of one ISF pass target (16384x16384 RGBA8, or 8192x8192 FLOAT).
inline constexpr uint64_t kMaxTargetBytes = 1ull << 30;
// Uniforms of one shader program, whether an ISF header or the shader code declares them.
inline constexpr size_t kMaxProgramUniforms = 1024;

// What is left of the imported-pixel bound while one composition loads.
struct ImportBudget {
    uint64_t pixelsLeft = kMaxImportedPixels;
};

} // namespace Zelt::Platform
