/*
 * Draws patches whose work is a fragment program over the whole target. The constructor matches
 * the patch's input ports to the program's uniforms once; prepare then walks those bindings every
 * frame, sets the built-in uniforms and leaves everything bound, so that the caller needs only to
 * draw. ShaderNode::render does this once. GaussianBlurNode does it twice with one program,
 * passing the picture through a scratch target from the pool.
 */
#include "Platform/Composition/ShaderNode.h"

#include "Platform/Composition/BuiltinShaders.h"
#include "Platform/Composition/PatchClass.h"
#include "Platform/Composition/ShaderSource.h"
#include "Platform/Core/String.h"
#include "Platform/GL/GLApi.h"

#include <algorithm>

namespace Zelt::Platform {

namespace {

// Reads the value as up to four floats, then sends as many as the uniform's type takes. Integer
// and bool uniforms go through a truncating cast: 2.7 becomes 2, and 0.5 becomes false.
void setUniform(int32_t location, uint32_t type, const Object* value) {
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    readCompositionComponents(value, c);
    switch (type) {
    case GL_FLOAT:
        glUniform1f(location, c[0]);
        break;
    case GL_FLOAT_VEC2:
        glUniform2f(location, c[0], c[1]);
        break;
    case GL_FLOAT_VEC3:
        glUniform3f(location, c[0], c[1], c[2]);
        break;
    case GL_FLOAT_VEC4:
        glUniform4f(location, c[0], c[1], c[2], c[3]);
        break;
    case GL_INT:
    case GL_BOOL:
        glUniform1i(location, static_cast<GLint>(c[0]));
        break;
    case GL_UNSIGNED_INT:
        // Converting a negative float to an unsigned integer is undefined in C++, so negative
        // values, and NaN, which fails the comparison, become 0.
        glUniform1ui(location, c[0] > 0.0f ? static_cast<GLuint>(c[0]) : 0u);
        break;
    default:
        break;
    }
}

bool isSampler(uint32_t type) {
    return type == GL_SAMPLER_2D;
}

} // namespace

ShaderNode::ShaderNode(const PatchSpec& patch, const ShaderProgram& program)
    : mPatch(patch), mProgram(program) {
    int32_t unit = 0;
    for (size_t port = 0; port < patch.inputPorts.size(); ++port) {
        const auto* uniform = program.uniform(patch.inputPorts[port].key);
        if (!uniform) continue;
        const bool image = patch.inputPorts[port].type == CompositionValueType::Image;
        // An image port must meet a sampler and any other port a non-sampler. A mismatched port
        // gets no binding and uses up no texture unit.
        if (image != isSampler(uniform->type)) continue;
        // Ports of image, number, image get units 0, -1 and 1; prepare tells images from values by
        // the sign.
        mBindings.push_back({port, uniform->location, uniform->type, image ? unit++ : -1});
    }
    mBlendModes = patch.className == "Blend";
}

std::unique_ptr<ShaderNode> ShaderNode::create(const PatchSpec& patch, const std::string& programKey,
                                               std::string_view fragmentSource, RenderResources& resources,
                                               std::string* error) {
    std::string log;
    const ShaderProgram* program = resources.program(programKey, fragmentSource, &log);
    if (!program) {
        if (error) *error = "patch \"" + patch.qualifiedId + "\": " + log;
        return nullptr;
    }
    // The node keeps references to the patch and the program, not copies, so both must outlive it.
    return std::unique_ptr<ShaderNode>(new ShaderNode(patch, *program));
}

void ShaderNode::prepare(const NodeFrame& frame, std::span<const NodeInput> inputs,
                         const RenderTarget& output) const {
    glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer);
    glViewport(0, 0, output.width, output.height);
    glUseProgram(mProgram.name());
    // Each binding is set again on every call, since a program cached by key can serve several
    // nodes and uniform values stay with the program.
    for (const auto& binding : mBindings) {
        const NodeInput& input = inputs[binding.port];
        if (binding.unit >= 0) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(binding.unit));
            glBindTexture(GL_TEXTURE_2D,
                          input.image.texture ? input.image.texture : frame.resources.transparentTexture());
            glUniform1i(binding.location, binding.unit);
        } else if (const auto* text = cast<String>(input.value)) {
            // Text has no numeric form to send, so a string on any other port leaves its uniform
            // untouched. A negative result of the name lookup becomes mode 0.
            if (mBlendModes && mPatch.inputPorts[binding.port].key == "mode")
                glUniform1i(binding.location, std::max(blendModeFromName(text->view()), 0));
        } else {
            setUniform(binding.location, binding.type, input.value);
        }
    }
    if (const GLint time = mProgram.location("TIME"); time >= 0)
        glUniform1f(time, static_cast<float>(frame.time));
    if (const GLint delta = mProgram.location("TIMEDELTA"); delta >= 0)
        glUniform1f(delta, static_cast<float>(frame.timeDelta));
    // The size of the target being drawn, which need not be the frame's.
    if (const GLint size = mProgram.location("RENDERSIZE"); size >= 0)
        glUniform2f(size, static_cast<float>(output.width), static_cast<float>(output.height));
    if (const GLint index = mProgram.location("FRAMEINDEX"); index >= 0)
        glUniform1i(index, static_cast<GLint>(frame.frameIndex));
}

bool ShaderNode::render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                        std::string*) {
    prepare(frame, inputs, output);
    // GL errors are not looked at here; RenderGraph::render checks for them once at the end of the
    // frame.
    frame.resources.drawFullFrame();
    return true;
}

std::unique_ptr<GaussianBlurNode> GaussianBlurNode::create(const PatchSpec& patch, RenderResources& resources,
                                                           std::string* error) {
    std::string log;
    // Both steps write to the same log, so the error below carries the message of whichever
    // failed. The fixed key lets all blur nodes share one cached program.
    auto source = buildShaderFragmentSource(builtinShaderSource(PatchClassKind::GaussianBlur), &log);
    const ShaderProgram* program = source ? resources.program("GaussianBlur", *source, &log) : nullptr;
    if (!program) {
        if (error) *error = "patch \"" + patch.qualifiedId + "\": " + log;
        return nullptr;
    }
    return std::unique_ptr<GaussianBlurNode>(new GaussianBlurNode(patch, *program));
}

bool GaussianBlurNode::render(const NodeFrame& frame, std::span<const NodeInput> inputs,
                              const RenderTarget& output, std::string* error) {
    // The second pass needs the first one's result and cannot read the target it draws into, so
    // the blur holds one target more than its inputs and output.
    const size_t across = frame.pool.acquire();
    if (across == SIZE_MAX) {
        if (error) *error = "patch \"" + mPatch.qualifiedId + "\": no render target for the blur";
        return false;
    }
    const GLint direction = mProgram.location("direction");
    prepare(frame, inputs, frame.pool.at(across));
    // Must follow prepare: glUniform writes to the program in use, and prepare is what makes it
    // current.
    glUniform2f(direction, 1.0f, 0.0f);
    frame.resources.drawFullFrame();

    // The inputs are a read-only view, so a copy is changed: its image becomes the first pass's
    // result, while the other ports keep their values.
    mSecondPass.assign(inputs.begin(), inputs.end());
    size_t imagePort = 0;
    mPatch.findInputPort("inputImage", &imagePort);
    mSecondPass[imagePort].image = frame.pool.at(across);
    prepare(frame, mSecondPass, output);
    glUniform2f(direction, 0.0f, 1.0f);
    frame.resources.drawFullFrame();
    // Released only after the second draw, which still reads it.
    frame.pool.release(across);
    return true;
}

} // namespace Zelt::Platform
