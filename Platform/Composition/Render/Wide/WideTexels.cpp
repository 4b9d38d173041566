#include "Platform/Composition/Render/Wide/WideTexels.h"

#include "Platform/Composition/Render/RenderTargetPool.h"

namespace Zelt::Platform {

std::string wideUnpackFunction(std::string_view prefix, const std::array<int32_t, 4>& order, bool opaque) {
    auto byte = [](int32_t index) { return "float((word >> " + std::to_string(8 * index) + "u) & 255u)"; };
    const std::string colour = "vec3(" + byte(order[0]) + ", " + byte(order[1]) + ", " + byte(order[2]) + ")";
    const std::string alpha = opaque || order[3] < 0 ? "1.0" : byte(order[3]) + " * (1.0 / 255.0)";
    return "vec4 " + std::string(prefix) + "unpack(uint word) {\n    return vec4(" + colour +
           " * (1.0 / 255.0), " + alpha + ");\n}\n";
}

std::string_view widePackFunction() noexcept {
    return R"(uint zeltWidePack(vec4 c) {
    uvec4 b = uvec4(roundEven(clamp(c, 0.0, 1.0) * 255.0));
    return b.b | (b.g << 8u) | (b.r << 16u) | (b.a << 24u);
}
)";
}

WideTarget WideTarget::create(int32_t pixelsWide, int32_t height) {
    if (!isWideWidth(pixelsWide) || height < 1) return {};
    const RenderTarget made =
        RenderTarget::create(pixelsWide / kWidePixels, height, RenderTarget::Texels::Words);
    if (!made.texture) return {};
    return {made.texture, made.framebuffer, made.width, made.height};
}

void WideTarget::destroy() noexcept {
    RenderTarget{texture, framebuffer, width, height}.destroy();
    *this = {};
}

} // namespace Zelt::Platform
