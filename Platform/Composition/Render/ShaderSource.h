#pragma once
// The GLSL of Shader patches: a fragment shader written for GLSL 3.30 core (or newer), to which
// the loader adds the declarations every Shader patch sees:
//   uniform float TIME;        seconds of composition time
//   uniform float TIMEDELTA;   seconds since the previous frame (0 for the first)
//   uniform vec2  RENDERSIZE;  render size in pixels
//   uniform int   FRAMEINDEX;  frames rendered since the composition was loaded (0 for the first)
//   in vec2 texCoord;          normalised coordinates of the fragment, (0, 0) at the bottom left
//   out vec4 fragColor;        the colour written
// A "#version" line of the source is kept (it must name 330 or newer); without one "#version 330
// core" is used. Line numbers in compile logs are those of the source.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform {

struct ShaderUniform {
    std::string name;
    std::string glslType; // "float", "vec4", "sampler2D", ...
};

// The uniforms the source declares, in order, except arrays, blocks and the built-ins above.
std::vector<ShaderUniform> scanShaderUniforms(std::string_view source);

// The complete fragment source, or nothing with `error` set when the source's "#version" is older
// than 330 or not a core profile.
std::optional<std::string> buildShaderFragmentSource(std::string_view source, std::string* error);

// A GLSL float literal of `value`, nine significant digits, which a compiler reads back as exactly
// the float a uniform would hold.
std::string glslFloatLiteral(float value);

// The names declared for every Shader patch.
bool isShaderBuiltinName(std::string_view name) noexcept;

} // namespace Zelt::Platform
