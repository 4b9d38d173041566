/*
 * Turns a vertex and a fragment source into a linked GL program with a table of its active
 * uniforms, so that later lookups by name need no GL call. The two stages are compiled one after
 * the other and then linked, and only a program that linked is asked for its uniforms. A step that
 * fails deletes the GL objects made so far and gives null, with the driver's log in the error text
 * when the caller passed a string for it.
 */
#include "Platform/Composition/Render/ShaderProgram.h"

#include "Platform/GL/GLApi.h"

#include <algorithm>

namespace Zelt::Platform {

namespace {

// Both triangles are the same one in window coordinates, twice the frame's width and height with
// its long edge through the frame's far corner. Vertices 0 to 2 are for a viewport of twice the
// frame's size, where every vertex lies inside the clip volume; vertices 3 to 5 for a viewport of
// the frame's size, where the clipper cuts the triangle into two whose shared diagonal makes every
// tile it crosses be shaded twice, in part.
constexpr std::string_view kFullFrameVertexShader = R"(#version 330 core
out vec2 texCoord;
void main() {
    int corner = gl_VertexID % 3;
    texCoord = vec2(corner == 1 ? 2.0 : 0.0, corner == 2 ? 2.0 : 0.0);
    gl_Position = vec4(gl_VertexID < 3 ? texCoord - 1.0 : 2.0 * texCoord - 1.0, 0.0, 1.0);
}
)";

// GL counts the terminating zero in the length and reports 0 when there is no log, so the buffer
// holds at least one character and is then cut at its first zero.
std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    log.resize(std::char_traits<char>::length(log.c_str()));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' '))
        log.pop_back();
    return log;
}

// Link errors belong to the program object, so they are read through the program queries, in the
// same way as shaderLog.
std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    log.resize(std::char_traits<char>::length(log.c_str()));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' '))
        log.pop_back();
    return log;
}

// Returns 0 on failure, which is never the name of a shader. A nonzero result belongs to the
// caller, who has to delete it.
GLuint compile(GLenum stage, std::string_view source, std::string* error) {
    GLuint shader = glCreateShader(stage);
    const GLchar* text = source.data();
    // The length is passed along because a string_view need not end in a zero.
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        if (error)
            *error = std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                     " shader failed to compile: " + shaderLog(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

// Vertices 0 to 2 lie at (-1, -1), (1, -1) and (-1, 1), vertices 3 to 5 at (-1, -1), (3, -1) and
// (-1, 3); the first vertex of the draw call has to match the viewport.
std::string_view ShaderProgram::fullFrameVertexShader() noexcept {
    return kFullFrameVertexShader;
}

std::unique_ptr<ShaderProgram> ShaderProgram::create(std::string_view vertexSource,
                                                     std::string_view fragmentSource, std::string* error) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, error);
    if (!vertex) return nullptr;
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, error);
    if (!fragment) {
        glDeleteShader(vertex);
        return nullptr;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Takes effect at the next link, so it has to come before glLinkProgram. A layout location in
    // the source takes precedence over it.
    glBindFragDataLocation(program, 0, "fragColor");
    glLinkProgram(program);
    // The linked program keeps its executable without the shaders. Detached first, they are freed
    // by the deletes instead of living as long as the program.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        if (error) *error = "program failed to link: " + programLog(program);
        glDeleteProgram(program);
        return nullptr;
    }

    // From here on the destructor of the result deletes the program.
    std::unique_ptr<ShaderProgram> result(new ShaderProgram(program));
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::string name(static_cast<size_t>(std::max(longest, 1)), '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), longest, &length, &size, &type, name.data());
        std::string uniformName(name.data(), static_cast<size_t>(length));
        const GLint location = glGetUniformLocation(program, uniformName.c_str());
        if (location < 0) continue; // a member of a uniform block
        // GL names an active array by its first element: "zeltBlurWeights[0]" is stored as
        // "zeltBlurWeights". The location was asked for before and is that of element 0.
        if (uniformName.size() > 3 && uniformName.ends_with("[0]"))
            uniformName.resize(uniformName.size() - 3);
        result->mUniforms.push_back({std::move(uniformName), location, type});
    }
    return result;
}

ShaderProgram::~ShaderProgram() {
    if (mProgram) glDeleteProgram(mProgram);
}

// Compares whole names, one after the other. The pointer leads into mUniforms, which does not
// change after create, so it stays valid as long as this object.
const ShaderProgram::Uniform* ShaderProgram::uniform(std::string_view name) const noexcept {
    for (const auto& uniform : mUniforms)
        if (uniform.name == name) return &uniform;
    return nullptr;
}

} // namespace Zelt::Platform
