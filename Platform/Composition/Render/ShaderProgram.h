#pragma once
// A linked GL program with its active uniforms. Created, used and destroyed with its context
// current (inside the owner's GLContextGuard).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform {

class ShaderProgram {
public:
    struct Uniform {
        std::string name;
        int32_t location = -1;
        uint32_t type = 0; // GL_FLOAT, GL_FLOAT_VEC4, GL_SAMPLER_2D, ...
    };

    // Compiles and links; null with `error` holding the stage and its log on failure.
    static std::unique_ptr<ShaderProgram> create(std::string_view vertexSource,
                                                 std::string_view fragmentSource, std::string* error);
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    uint32_t name() const noexcept { return mProgram; }
    // The active uniform of that name (arrays by their name without "[0]"), or null.
    const Uniform* uniform(std::string_view name) const noexcept;
    int32_t location(std::string_view name) const noexcept {
        const Uniform* found = uniform(name);
        return found ? found->location : -1;
    }
    const std::vector<Uniform>& uniforms() const noexcept { return mUniforms; }

    // The vertex shader of full-frame passes: one triangle covering the viewport (draw 3 vertices
    // with any vertex array bound), writing `texCoord`, (0, 0) at the bottom left.
    static std::string_view fullFrameVertexShader() noexcept;

private:
    explicit ShaderProgram(uint32_t program) : mProgram(program) {}
    uint32_t mProgram;
    std::vector<Uniform> mUniforms;
};

} // namespace Zelt::Platform
