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
    // A channel at a time: llvmpipe's code for the conversion of the four as one vector runs
    // about 5% more instructions a '2vuy' frame, whose alpha is the constant 1.
    return R"(uint zeltWideByte(float v) {
    return uint(roundEven(clamp(v, 0.0, 1.0) * 255.0));
}
uint zeltWidePack(vec4 c) {
    return zeltWideByte(c.b) | (zeltWideByte(c.g) << 8u) | (zeltWideByte(c.r) << 16u) | (zeltWideByte(c.a) << 24u);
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
