#include "Platform/Composition/Render/Wide/WideTexels.h"

#include "Platform/GL/GLApi.h"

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
    WideTarget target;
    if (!isWideWidth(pixelsWide) || height < 1) return target;
    target.width = pixelsWide / kWidePixels;
    target.height = height;
    glGenTextures(1, &target.texture);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, target.width, height, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                 nullptr);
    // Integer textures are complete only unfiltered.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenFramebuffers(1, &target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) target.destroy();
    return target;
}

void WideTarget::destroy() noexcept {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    *this = {};
}

} // namespace Zelt::Platform
