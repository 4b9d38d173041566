/*
 * Compiles the two shaders of an ISF document into one GL program and draws its passes, frame by
 * frame, into the caller's framebuffer. Program::create() adopts the current GL context and builds
 * the lasting objects; render() then needs that same context. setInput() only stores values, which
 * the next render() uploads as uniforms and feeds into the pass size formulas. Each pass draws a
 * quad into a texture or the output, and a named target's texture is what later passes sample.
 * Ordinary targets use pool textures for one frame, persistent ones a pair that swaps.
 */
#include "Platform/Composition/ISF/Program.h"

#include "Platform/Composition/ISF/GlslRewriter.h"
#include "Platform/Composition/ISF/TexturePool.h"
#include "Platform/Composition/ISF/Translator.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace Zelt::Platform::Isf {
namespace {

// Value of one input between frames, from the header's default or setInput(). Scalars use value[0]
// alone, Point2D the first two entries and Color all four. Events live in eventPending instead,
// which render() clears.
struct InputState {
    double value[4] = {0.0, 0.0, 0.0, 0.0};
    bool eventPending = false;
};

// One of the samplers the shaders declare, in the order of ShaderInterface::images: sampler
// inputs, then targets, then imported images.
struct SamplerSlot {
    enum class Kind { Input, Target, Imported } kind = Kind::Input;
    size_t index = 0; // into inputs, targets or imported
    // The locations are -1 where the linked program has no such uniform. The slot keeps its
    // texture unit even then, because the unit is the slot's position in mSamplers.
    GLint sampler = -1;
    GLint size = -1;
    GLint rect = -1;
    GLint flip = -1;
};

// For a persistent target, current equals front between passes, and front and back have the same
// size. For other targets front and back stay 0 and current is a pool texture that is valid within
// the frame only.
struct TargetState {
    // The texture the target's name reads this frame, 0 before any pass rendered it.
    GLuint current = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool pooled = false; // current belongs to the temporary pool
    // Persistent targets: the previous contents, and the texture the next pass renders into.
    GLuint front = 0;
    GLuint back = 0;
    int32_t persistentWidth = 0;
    int32_t persistentHeight = 0;
};

// Locations of the uniforms that ISF itself defines; -1 marks one the linked program does not use,
// and render() skips its upload.
struct BuiltinLocations {
    GLint passIndex = -1;
    GLint renderSize = -1;
    GLint time = -1;
    GLint timeDelta = -1;
    GLint date = -1;
    GLint frameIndex = -1;
};

// Returns the shader's name, or 0 with the driver's message in log. A failed shader is deleted
// here, so the caller has something to delete only when the result is nonzero.
GLuint compileShader(GLenum stage, const std::string& source, std::string& log) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // At least one byte, so data() has room even when the reported length is 0. GL counts the
    // closing NUL in the length, and the resize below cuts it off: a log "bad" is reported as 4
    // and ends up as 3 characters.
    log.assign(static_cast<size_t>(std::max(logLength, 1)), '\0');
    glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    glDeleteShader(shader);
    return 0;
}

// Trims like compileShader(): a reported length of 0 gives one NUL, which is cut to an empty
// string.
std::string programLog(GLuint program) {
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
    glGetProgramInfoLog(program, logLength, nullptr, log.data());
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    return log;
}

const char* framebufferStatusName(GLenum status) noexcept {
    switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED:
        return "undefined (no framebuffer)";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        return "incomplete attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        return "no attachment";
    case GL_FRAMEBUFFER_UNSUPPORTED:
        return "unsupported format";
    default:
        return "incomplete";
    }
}

// Objects of other types give 0, so a caller that must tell a real 0 from a wrong type checks the
// type first, as setInput() does.
double scalarOf(const Object* value) noexcept {
    if (const auto* number = cast<Number>(value)) return number->doubleValue();
    if (const auto* flag = cast<Boolean>(value)) return flag->value() ? 1.0 : 0.0;
    return 0.0;
}

// Reads count (or, when alternative is nonzero, alternative) numbers from an Array.
bool componentsOf(const Object* value, size_t count, size_t alternative, double* out) noexcept {
    const auto* array = cast<Array>(value);
    if (!array || !(array->count() == count || (alternative && array->count() == alternative))) return false;
    // The loop runs over the array's own count: with count 4 and alternative 3, a three-element
    // array fills out[0] to out[2] and leaves out[3] at what the caller put there.
    for (size_t i = 0; i < array->count(); ++i) {
        const auto* number = array->atAs<Number>(i);
        if (!number) return false;
        out[i] = number->doubleValue();
    }
    return true;
}

} // namespace

// Holds the GL names and the state that lasts between frames. GL calls act on whatever context is
// current, so build(), render() and releaseGL() need the one in mContext. mInputs is public
// because Program::setInput() and copyInputValue() work on it directly.
class Program::Impl {
public:
    // Keeps only a reference; the Ref<Document> in Program keeps the document alive.
    explicit Impl(const Document& document) : mDocument(document) {}

    bool build(std::string* error);
    bool render(const FrameContext& frame, std::string* error);
    void releaseGL() noexcept;
    // Drops the names without any GL call, for when their context is not the current one.
    void forgetGL() noexcept;
    bool released() const noexcept { return mReleased; }

    GLContext* mContext = nullptr; // identity of the context the objects live in; never dereferenced
    std::vector<InputState> mInputs;

private:
    // Returns false so that callers can end with return fail(...); error may be null.
    bool fail(std::string* error, const std::string& message) {
        if (error) *error = message;
        return false;
    }
    int32_t clampSize(double value) const noexcept;
    std::string describeTarget(size_t pass, int32_t width, int32_t height) const;
    // Empty when the target of that pass can have that size.
    std::string targetProblem(size_t pass, int32_t width, int32_t height) const;
    bool checkConstantTargets(std::string* error);
    Texture inputTexture(const FrameContext& frame, size_t input) const noexcept;
    void ensurePersistent(TargetState& state, const Target& target, int32_t width, int32_t height);
    void clearTexture(GLuint texture);
    bool attach(GLuint texture, std::string* error);
    void bindSamplers(const FrameContext& frame);
    void setInputUniforms();

    const Document& mDocument;
    bool mReleased = false;
    GLuint mProgram = 0;
    GLuint mVertexArray = 0;
    GLuint mVertexBuffer = 0;
    GLuint mFramebuffer = 0;
    GLuint mEmptyTexture = 0;
    // Largest side clampSize() lets through; 4096 only holds until build() has asked the GL.
    GLint mMaxTextureSize = 4096;
    BuiltinLocations mBuiltins;
    // By input index; -1 for sampler inputs and for uniforms the program does not use.
    std::vector<GLint> mInputLocations;
    std::vector<SamplerSlot> mSamplers;
    std::vector<GLuint> mImportedTextures;
    std::vector<GLuint> mSilentAudio; // by input index, 0 for other inputs
    // In the order of Document::targets(), so Pass::target indexes both.
    std::vector<TargetState> mTargets;
    TexturePool mPool;
    // Scratch of render(), sized once so that frames allocate nothing.
    std::vector<double> mVariables;
};

// Sets up what stays the same from frame to frame. It can stop half-way with names already made
// and leaves their clean-up to Program::create(), which calls releaseGL(). The order matters:
// uniform locations need the linked program, and checkConstantTargets() comes last because it uses
// mMaxTextureSize and mFramebuffer.
bool Program::Impl::build(std::string* error) {
    std::string log;
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, mDocument.vertexShader(), log);
    if (!vertex) return fail(error, "vertex shader does not compile:\n" + log);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, mDocument.fragmentShader(), log);
    // The vertex shader is not kept in any member, so releaseGL() could not find it; it has to be
    // deleted here.
    if (!fragment) {
        glDeleteShader(vertex);
        return fail(error, "fragment shader does not compile:\n" + log);
    }
    mProgram = glCreateProgram();
    glAttachShader(mProgram, vertex);
    glAttachShader(mProgram, fragment);
    // Attribute and output bindings take effect at the next link, so they must come before
    // glLinkProgram(). Both output names go to colour number 0; GL ignores a name that the shader
    // does not declare.
    glBindAttribLocation(mProgram, 0, Translator::kPositionAttribute);
    glBindFragDataLocation(mProgram, 0, Translator::kFragmentOutput);
    glBindFragDataLocation(mProgram, 0, "isf_FragData");
    glLinkProgram(mProgram);
    // A linked program no longer needs its shader objects. Detaching them first lets the deletes
    // free them at once, where a shader still attached would only be marked for deletion.
    glDetachShader(mProgram, vertex);
    glDetachShader(mProgram, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(mProgram, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) return fail(error, "shaders do not link:\n" + programLog(mProgram));
    // Drivers compile for the first draw: a program with thousands of uniforms links at once and
    // then takes many seconds for its first frame.
    GLint uniforms = 0;
    glGetProgramiv(mProgram, GL_ACTIVE_UNIFORMS, &uniforms);
    if (static_cast<size_t>(std::max(uniforms, 0)) > kMaxProgramUniforms)
        return fail(error, "the program has " + std::to_string(uniforms) +
                               " uniforms; a program may have at most " +
                               std::to_string(kMaxProgramUniforms));

    mBuiltins.passIndex = glGetUniformLocation(mProgram, "PASSINDEX");
    mBuiltins.renderSize = glGetUniformLocation(mProgram, "RENDERSIZE");
    mBuiltins.time = glGetUniformLocation(mProgram, "TIME");
    mBuiltins.timeDelta = glGetUniformLocation(mProgram, "TIMEDELTA");
    mBuiltins.date = glGetUniformLocation(mProgram, "DATE");
    mBuiltins.frameIndex = glGetUniformLocation(mProgram, "FRAMEINDEX");

    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &mMaxTextureSize);
    GLint maxUnits = 16;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &maxUnits);

    const auto& inputs = mDocument.inputs();
    mInputs.resize(inputs.size());
    mInputLocations.assign(inputs.size(), -1);
    mSilentAudio.assign(inputs.size(), 0);
    // Gives the image the next texture unit. The sampler is looked up under its glslName(), but
    // the other uniforms are built from the header's own name: an image "input" is sampled as
    // isf_input and has its size in _input_imgSize.
    const auto addSampler = [&](SamplerSlot::Kind kind, size_t index, const std::string& name) {
        SamplerSlot slot;
        slot.kind = kind;
        slot.index = index;
        slot.sampler = glGetUniformLocation(mProgram, GlslRewriter::glslName(name).c_str());
        slot.size = glGetUniformLocation(mProgram, ("_" + name + "_imgSize").c_str());
        slot.rect = glGetUniformLocation(mProgram, ("_" + name + "_imgRect").c_str());
        slot.flip = glGetUniformLocation(mProgram, ("_" + name + "_flip").c_str());
        mSamplers.push_back(slot);
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (isSamplerType(inputs[i].type)) {
            addSampler(SamplerSlot::Kind::Input, i, inputs[i].name);
        } else {
            mInputLocations[i] =
                glGetUniformLocation(mProgram, GlslRewriter::glslName(inputs[i].name).c_str());
            InputState& state = mInputs[i];
            // The default is tried as four components, then as two, then as a single value: [0.5,
            // 0.25] fills value[0] and value[1], and true gives value[0] = 1. An Event's default
            // does not fire it, since eventPending stays false.
            const Object* value = inputs[i].defaultValue.get();
            if (!componentsOf(value, 4, 0, state.value) && !componentsOf(value, 2, 0, state.value))
                state.value[0] = scalarOf(value);
        }
    }
    for (size_t i = 0; i < mDocument.targets().size(); ++i)
        addSampler(SamplerSlot::Kind::Target, i, mDocument.targets()[i].name);
    for (size_t i = 0; i < mDocument.imported().size(); ++i)
        addSampler(SamplerSlot::Kind::Imported, i, mDocument.imported()[i].name);
    // Counts every declared image, sampled or not, since each slot takes a unit: with 16 units, 17
    // images are refused.
    if (mSamplers.size() > static_cast<size_t>(maxUnits))
        return fail(error, "the shader uses " + std::to_string(mSamplers.size()) + " images; this GL has " +
                               std::to_string(maxUnits) + " texture units");

    // Sampler k reads texture unit k for good.
    glUseProgram(mProgram);
    // glUniform1i acts on the program in use, so mProgram has to be bound around this loop. The
    // values belong to the program and survive later glUseProgram() calls.
    for (size_t k = 0; k < mSamplers.size(); ++k)
        if (mSamplers[k].sampler >= 0) glUniform1i(mSamplers[k].sampler, static_cast<GLint>(k));
    glUseProgram(0);

    // Lower left, lower right, upper left, upper right: as a strip these make two triangles that
    // cover the whole viewport.
    const GLfloat corners[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};
    glGenVertexArrays(1, &mVertexArray);
    glBindVertexArray(mVertexArray);
    glGenBuffers(1, &mVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Records the buffer now bound to GL_ARRAY_BUFFER in the vertex array. That is why the buffer
    // can be unbound below and render() binds only mVertexArray.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glGenFramebuffers(1, &mFramebuffer);

    glActiveTexture(GL_TEXTURE0);
    const uint8_t transparent[4] = {0, 0, 0, 0};
    // One transparent pixel, read by image inputs without a binding and by targets that no pass
    // has rendered yet.
    mEmptyTexture = TexturePool::createTexture(1, 1, false, transparent);
    for (const ImportedImage& image : mDocument.imported())
        mImportedTextures.push_back(
            TexturePool::createTexture(image.width, image.height, false, image.rgba.data()));
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].type != InputType::Audio && inputs[i].type != InputType::AudioFFT) continue;
        // inputTexture() picks the sample count by the same rule, so the size told to the shader
        // matches this texture.
        const int32_t samples = inputs[i].audioSamples > 0 ? inputs[i].audioSamples : kDefaultAudioSamples;
        // A wave is centred on 0.5; the spectrum of silence is 0.
        const float level = inputs[i].type == InputType::Audio ? 0.5f : 0.0f;
        std::vector<float> silence(static_cast<size_t>(samples) * 4);
        for (size_t s = 0; s < silence.size(); s += 4) {
            silence[s] = silence[s + 1] = silence[s + 2] = level;
            silence[s + 3] = 1.0f;
        }
        mSilentAudio[i] = TexturePool::createTexture(samples, 1, true, silence.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    mTargets.resize(mDocument.targets().size());
    // render() fills this as output width, output height and then one number per input, so entry 2
    // + i belongs to input i.
    mVariables.assign(mDocument.expressionVariables().size(), 0.0);
    return checkConstantTargets(error);
}

// The pass must have a target, since its index is used to look up the name. Passes are counted
// from 1 in the text: index 0 may give "pass 1 (target 'trail'): a FLOAT target of 640x360
// pixels".
std::string Program::Impl::describeTarget(size_t pass, int32_t width, int32_t height) const {
    const Target& target = mDocument.targets()[static_cast<size_t>(mDocument.passes()[pass].target)];
    return "pass " + std::to_string(pass + 1) + " (target '" + target.name + "'): a " +
           (target.floatPixels ? "FLOAT " : "") + "target of " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels";
}

std::string Program::Impl::targetProblem(size_t pass, int32_t width, int32_t height) const {
    // Runs for every pass of every frame: nothing is allocated unless there is a problem.
    const Target& target = mDocument.targets()[static_cast<size_t>(mDocument.passes()[pass].target)];
    // Four bytes per pixel, or sixteen for FLOAT targets: 1920x1080 takes 8294400 or 33177600
    // bytes. The product is formed in 64 bits, because a FLOAT target of 16384x16384 takes
    // 4294967296 bytes, one more than the largest 32-bit number.
    const uint64_t bytes =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (target.floatPixels ? 16u : 4u);
    if (bytes <= kMaxTargetBytes) return {};
    return describeTarget(pass, width, height) + " takes " + std::to_string(bytes) +
           " bytes; a target may take at most " + std::to_string(kMaxTargetBytes);
}

bool Program::Impl::checkConstantTargets(std::string* error) {
    // A target whose size the header fixes is made once here, so that one that cannot be made is
    // refused at load with its reason rather than failing every frame.
    const auto& passes = mDocument.passes();
    for (size_t p = 0; p < passes.size(); ++p) {
        const Pass& pass = passes[p];
        // Skips passes without a target and those whose size follows the output or an input;
        // render() checks the byte limit for these once their size is known.
        if (pass.target < 0 || !pass.width || !pass.height || !pass.width->isConstant() ||
            !pass.height->isConstant())
            continue;
        const double wanted[2] = {pass.width->evaluate({}), pass.height->evaluate({})};
        const int32_t width = clampSize(wanted[0]);
        const int32_t height = clampSize(wanted[1]);
        // Added to both messages below. Where the limit is 16384, a header that asks for 20000
        // gets its target described as 16384 wide, and this tells why.
        std::string clamped;
        if (wanted[0] > mMaxTextureSize || wanted[1] > mMaxTextureSize)
            clamped = " (its size is clamped to the largest texture size of this GL, " +
                      std::to_string(mMaxTextureSize) + ")";
        const std::string problem = targetProblem(p, width, height);
        if (!problem.empty()) return fail(error, problem + clamped);
        const Target& target = mDocument.targets()[static_cast<size_t>(pass.target)];
        // glGetError() also hands back errors of earlier calls, so these are drained first to let
        // the check below speak for the probe alone. The bound of 16 keeps the loop finite if the
        // GL goes on reporting errors.
        for (int stale = 0; stale < 16 && glGetError() != GL_NO_ERROR; ++stale) {
        }
        GLuint probe = TexturePool::createTexture(width, height, target.floatPixels);
        const GLenum made = glGetError();
        std::string why;
        if (made != GL_NO_ERROR) {
            why = made == GL_OUT_OF_MEMORY ? "the GL has no memory for it" : "the GL refuses it";
        } else if (!attach(probe, &why)) {
            why = "the GL cannot draw into it";
        }
        // The probe is taken off mFramebuffer before it is deleted: GL keeps a deleted texture
        // alive while a framebuffer that is not bound still has it attached.
        glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &probe);
        if (!why.empty())
            return fail(error, describeTarget(p, width, height) + " cannot be made: " + why + clamped);
    }
    return true;
}

// Rounds down and keeps the result within 1 and mMaxTextureSize: 639.9 becomes 639, 0.4 becomes 1,
// and 20000 becomes 16384 where that is the limit. Infinity is not finite and gives 1. The limits
// are applied before the cast, since converting an out-of-range double to int32_t is undefined.
int32_t Program::Impl::clampSize(double value) const noexcept {
    // A formula that yields nothing sensible (NaN, 0, negative, huge) still gives a drawable size.
    if (!std::isfinite(value) || value < 1.0) return 1;
    return static_cast<int32_t>(std::min(std::floor(value), static_cast<double>(mMaxTextureSize)));
}

// Picks what a sampler input reads this frame: the first binding with its name and a nonzero
// texture, else silence for an audio input, else the empty texture. A binding with texture 0 thus
// counts as none.
Texture Program::Impl::inputTexture(const FrameContext& frame, size_t input) const noexcept {
    const Input& description = mDocument.inputs()[input];
    for (const ImageBinding& binding : frame.images)
        if (binding.input == description.name && binding.texture.name != 0) return binding.texture;
    if (mSilentAudio[input]) {
        const int32_t samples =
            description.audioSamples > 0 ? description.audioSamples : kDefaultAudioSamples;
        return Texture{mSilentAudio[input], samples, 1};
    }
    return Texture{mEmptyTexture, 1, 1};
}

// Leaves mFramebuffer bound with the texture attached. glClear obeys the colour mask and the
// scissor box, so this relies on render() having opened both before its passes run.
void Program::Impl::clearTexture(GLuint texture) {
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Runs before each pass into a persistent target. While the size stays the same it returns at once
// and the contents carry over from frame to frame; a formula that follows an input can change the
// size at any pass.
void Program::Impl::ensurePersistent(TargetState& state, const Target& target, int32_t width,
                                     int32_t height) {
    if (state.front && state.persistentWidth == width && state.persistentHeight == height) return;
    // A new size starts over from transparent black, as a new buffer does.
    if (state.front) glDeleteTextures(1, &state.front);
    if (state.back) glDeleteTextures(1, &state.back);
    state.front = TexturePool::createTexture(width, height, target.floatPixels);
    state.back = TexturePool::createTexture(width, height, target.floatPixels);
    state.persistentWidth = width;
    state.persistentHeight = height;
    clearTexture(state.front);
    clearTexture(state.back);
    // What the target reads now is the new, empty buffer (the old names are gone).
    state.current = state.front;
    state.width = width;
    state.height = height;
}

// Makes the texture the colour attachment of mFramebuffer, which stays bound for drawing and
// reading, after a failure too.
bool Program::Impl::attach(GLuint texture, std::string* error) {
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    return fail(error, std::string("a render target is not drawable: ") + framebufferStatusName(status));
}

// Needs mProgram in use. Once per frame is enough, because the passes of a frame share the same
// input values. Sampler inputs have location -1 here and are left to bindSamplers().
void Program::Impl::setInputUniforms() {
    const auto& inputs = mDocument.inputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const GLint location = mInputLocations[i];
        if (location < 0) continue;
        const InputState& state = mInputs[i];
        const double* v = state.value;
        switch (inputs[i].type) {
        case InputType::Event:
            glUniform1i(location, state.eventPending ? 1 : 0);
            break;
        case InputType::Bool:
            glUniform1i(location, v[0] != 0.0 ? 1 : 0);
            break;
        case InputType::Long:
            glUniform1i(location, static_cast<GLint>(v[0]));
            break;
        case InputType::Float:
            glUniform1f(location, static_cast<GLfloat>(v[0]));
            break;
        case InputType::Point2D:
            glUniform2f(location, static_cast<GLfloat>(v[0]), static_cast<GLfloat>(v[1]));
            break;
        case InputType::Color:
            glUniform4f(location, static_cast<GLfloat>(v[0]), static_cast<GLfloat>(v[1]),
                        static_cast<GLfloat>(v[2]), static_cast<GLfloat>(v[3]));
            break;
        default:
            break;
        }
    }
}

// Runs before each pass, because the pass before it may have changed what a target's name reads.
// Slot k goes to unit k together with its size in pixels: a 640x360 texture gives _imgSize (640,
// 360) and _imgRect (0, 0, 640, 360).
void Program::Impl::bindSamplers(const FrameContext& frame) {
    for (size_t k = 0; k < mSamplers.size(); ++k) {
        const SamplerSlot& slot = mSamplers[k];
        Texture texture;
        switch (slot.kind) {
        case SamplerSlot::Kind::Input:
            texture = inputTexture(frame, slot.index);
            break;
        case SamplerSlot::Kind::Target: {
            // A pass that samples its own target gets the earlier contents here, since render()
            // moves current to the newly drawn texture only after the draw.
            const TargetState& state = mTargets[slot.index];
            texture = state.current ? Texture{state.current, state.width, state.height}
                                    : Texture{mEmptyTexture, 1, 1};
            break;
        }
        case SamplerSlot::Kind::Imported: {
            const ImportedImage& image = mDocument.imported()[slot.index];
            texture = Texture{mImportedTextures[slot.index], image.width, image.height};
            break;
        }
        }
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
        glBindTexture(GL_TEXTURE_2D, texture.name);
        const auto width = static_cast<GLfloat>(texture.width);
        const auto height = static_cast<GLfloat>(texture.height);
        if (slot.size >= 0) glUniform2f(slot.size, width, height);
        if (slot.rect >= 0) glUniform4f(slot.rect, 0.f, 0.f, width, height);
        if (slot.flip >= 0) glUniform1i(slot.flip, 0);
    }
}

// Draws one frame: checks, shared uniforms, the passes in order, then clean-up. A failed check
// returns at once, while a failure within a pass only ends the loop, so that the clean-up after it
// still runs.
bool Program::Impl::render(const FrameContext& frame, std::string* error) {
    if (mReleased) return fail(error, "the program's GL objects were released");
    // GL names mean something only where they were made; in another context the same numbers could
    // belong to other objects.
    if (GLContextGuard::currentContext() != mContext)
        return fail(error, "the program's GL context is not current on this thread");
    const int32_t outputWidth = frame.outputWidth;
    const int32_t outputHeight = frame.outputHeight;
    if (outputWidth <= 0 || outputHeight <= 0 || outputWidth > mMaxTextureSize ||
        outputHeight > mMaxTextureSize)
        return fail(error, "the output size " + std::to_string(outputWidth) + "x" +
                               std::to_string(outputHeight) + " is not drawable");
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.outputFramebuffer);
    const GLenum outputStatus = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    if (outputStatus != GL_FRAMEBUFFER_COMPLETE)
        return fail(error, std::string("the output framebuffer is not drawable: ") +
                               framebufferStatusName(outputStatus));

    // Pass sizes are evaluated once per frame, from the render size and the input values.
    mVariables[0] = outputWidth;
    mVariables[1] = outputHeight;
    const auto& inputs = mDocument.inputs();
    // Formulas see one number per input: an Event is 1 while it is pending, and a Point2D or Color
    // gives its first component.
    for (size_t i = 0; i < inputs.size(); ++i)
        mVariables[2 + i] =
            inputs[i].type == InputType::Event ? (mInputs[i].eventPending ? 1.0 : 0.0) : mInputs[i].value[0];

    // State left by the caller could otherwise blend, mask or clip the quads, the clears of new
    // persistent targets and the final blit. These settings are not put back afterwards.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // Persistent targets begin with what the last frame left in front. The others begin with 0, so
    // a pass that reads one before it is rendered gets the empty texture, not the picture of an
    // earlier frame.
    for (size_t t = 0; t < mTargets.size(); ++t) {
        TargetState& state = mTargets[t];
        const bool persistent = mDocument.targets()[t].persistent;
        state.current = persistent ? state.front : 0;
        state.width = persistent ? state.persistentWidth : 0;
        state.height = persistent ? state.persistentHeight : 0;
        state.pooled = false;
    }

    glUseProgram(mProgram);
    glBindVertexArray(mVertexArray);
    if (mBuiltins.time >= 0) glUniform1f(mBuiltins.time, static_cast<GLfloat>(frame.time));
    if (mBuiltins.timeDelta >= 0) glUniform1f(mBuiltins.timeDelta, static_cast<GLfloat>(frame.timeDelta));
    if (mBuiltins.date >= 0)
        glUniform4f(mBuiltins.date, frame.date[0], frame.date[1], frame.date[2], frame.date[3]);
    if (mBuiltins.frameIndex >= 0) glUniform1i(mBuiltins.frameIndex, static_cast<GLint>(frame.frameIndex));
    setInputUniforms();

    bool ok = true;
    const auto& passes = mDocument.passes();
    for (size_t p = 0; p < passes.size() && ok; ++p) {
        const Pass& pass = passes[p];
        const bool last = p + 1 == passes.size();
        // Without a formula a side takes the output's size. Either way it is at least 1 here.
        const int32_t width = pass.width ? clampSize(pass.width->evaluate(mVariables)) : outputWidth;
        const int32_t height = pass.height ? clampSize(pass.height->evaluate(mVariables)) : outputHeight;
        // A last pass without a target and at exactly the output's size draws straight into the
        // output and saves a copy; the other passes go through a texture.
        const bool direct = last && pass.target < 0 && width == outputWidth && height == outputHeight;
        if (pass.target >= 0) {
            // Repeated in each frame, because a formula over the output size or an input can grow
            // past the limit after loading.
            const std::string problem = targetProblem(p, width, height);
            if (!problem.empty()) {
                ok = fail(error, problem);
                break;
            }
        }

        GLuint destination = 0;
        if (pass.target >= 0) {
            const Target& target = mDocument.targets()[static_cast<size_t>(pass.target)];
            TargetState& state = mTargets[static_cast<size_t>(pass.target)];
            if (target.persistent) {
                // Has to come before state.back is read, since a new size replaces both textures.
                ensurePersistent(state, target, width, height);
                destination = state.back;
            } else {
                // If an earlier pass of this frame rendered the target, that texture is still held
                // at this point, so this pass can sample it while drawing into the new one.
                destination = mPool.acquire(width, height, target.floatPixels);
            }
        } else if (!direct) {
            // Drawn at its own size and scaled into the output (last pass), or for nothing.
            destination = mPool.acquire(width, height, false);
        }

        if (direct) {
            glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
        } else if (!attach(destination, error)) {
            // By now *error holds the text from attach(); the pass number, counted from 1, goes in
            // front of it.
            if (error) *error = "pass " + std::to_string(p + 1) + ": " + *error;
            ok = false;
            break;
        }
        glViewport(0, 0, width, height);
        // Comes after the destination is settled, because ensurePersistent() may just have
        // replaced the texture that current names.
        bindSamplers(frame);
        if (mBuiltins.passIndex >= 0) glUniform1i(mBuiltins.passIndex, static_cast<GLint>(p));
        // RENDERSIZE is the size of this pass, not of the output: a half-size pass for a 1920x1080
        // output sees (960, 540).
        if (mBuiltins.renderSize >= 0)
            glUniform2f(mBuiltins.renderSize, static_cast<GLfloat>(width), static_cast<GLfloat>(height));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        if (pass.target >= 0) {
            const Target& target = mDocument.targets()[static_cast<size_t>(pass.target)];
            TargetState& state = mTargets[static_cast<size_t>(pass.target)];
            // Rendering into a second texture and swapping lets a pass read its own target's
            // previous contents without sampling the texture it draws into.
            if (target.persistent) {
                std::swap(state.front, state.back);
            } else if (state.pooled) {
                // The target was already rendered in this frame. Its older texture is released
                // only now, after the draw that could still sample it.
                mPool.release(state.current);
            }
            state.current = target.persistent ? state.front : destination;
            state.pooled = !target.persistent;
            state.width = width;
            state.height = height;
        }
        // mFramebuffer still has the destination attached, so it serves as the source of the blit.
        // A last pass that renders into a named target reaches the output this way too. Equal
        // sizes are copied with GL_NEAREST, different ones scaled with GL_LINEAR.
        if (last && !direct) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, mFramebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.outputFramebuffer);
            const bool scaled = width != outputWidth || height != outputHeight;
            glBlitFramebuffer(0, 0, width, height, 0, 0, outputWidth, outputHeight, GL_COLOR_BUFFER_BIT,
                              scaled ? GL_LINEAR : GL_NEAREST);
        }
        // No later pass can read a texture without a target name, so it is released at once; the
        // pool textures of named targets are still needed.
        if (pass.target < 0 && !direct) mPool.release(destination);
    }

    glBindVertexArray(0);
    glUseProgram(0);
    // Testing before the decrement suits the unsigned index: with 3 slots it visits 2, 1 and 0 and
    // then stops.
    for (size_t k = mSamplers.size(); k-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    // Takes the last destination off mFramebuffer, so that it is not kept attached between frames,
    // and leaves the caller's output framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
    // Pool textures are held for this frame only, so current must not carry their names into the
    // next one.
    for (TargetState& state : mTargets)
        if (state.pooled) state.current = 0;
    mPool.endFrame();
    // After a failed frame the events stay pending, so the next frame that succeeds still delivers
    // them.
    if (ok) {
        // An event is true for one rendered frame.
        for (InputState& state : mInputs)
            state.eventPending = false;
    }
    return ok;
}

// Deletes the objects, then lets forgetGL() zero their names; a second call returns at once. Their
// context must be current. It also runs after a failed build(), when some names are still 0 and
// vectors may be empty, hence the tests.
void Program::Impl::releaseGL() noexcept {
    if (mReleased) return;
    mReleased = true;
    if (mProgram) glDeleteProgram(mProgram);
    if (mVertexArray) glDeleteVertexArrays(1, &mVertexArray);
    if (mVertexBuffer) glDeleteBuffers(1, &mVertexBuffer);
    if (mFramebuffer) glDeleteFramebuffers(1, &mFramebuffer);
    if (mEmptyTexture) glDeleteTextures(1, &mEmptyTexture);
    for (GLuint texture : mImportedTextures)
        glDeleteTextures(1, &texture);
    for (GLuint texture : mSilentAudio)
        if (texture) glDeleteTextures(1, &texture);
    // current needs no delete of its own: it is either front or a texture of mPool.
    for (TargetState& state : mTargets) {
        if (state.front) glDeleteTextures(1, &state.front);
        if (state.back) glDeleteTextures(1, &state.back);
    }
    mPool.deleteAll();
    forgetGL();
}

// mInputs is kept, so setInput() and copyInputValue() go on working. mReleased makes render()
// refuse before it would index the vectors cleared here.
void Program::Impl::forgetGL() noexcept {
    mReleased = true;
    mProgram = mVertexArray = mVertexBuffer = mFramebuffer = mEmptyTexture = 0;
    mImportedTextures.clear();
    mSilentAudio.clear();
    mTargets.clear();
    mPool.forget();
}

// Year, month from 1, day, and seconds since local midnight: 13:05:09 gives 13 * 3600 + 5 * 60 + 9
// = 47109. tm_year counts from 1900 and tm_mon from 0, hence the additions. The seconds of a day
// are whole numbers small enough for a float to hold exactly.
std::array<float, 4> FrameContext::dateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {static_cast<float>(local.tm_year + 1900), static_cast<float>(local.tm_mon + 1),
            static_cast<float>(local.tm_mday),
            static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)};
}

Program::Program(std::unique_ptr<Impl> impl, Ref<Document> document)
    : mImpl(std::move(impl)), mDocument(std::move(document)) {}

// The context that is current now becomes the program's own, and render() accepts no other. A
// document that does not build gives null, with the reason in error.
std::unique_ptr<Program> Program::create(const Document* document, std::string* error) {
    if (!document) {
        if (error) *error = "no ISF document";
        return nullptr;
    }
    GLContext* context = GLContextGuard::currentContext();
    if (!context) {
        if (error) *error = "no GL context is current (create ISF programs inside a GLContextGuard)";
        return nullptr;
    }
    // Retained before Impl takes its reference. Moving the Ref into Program does not move the
    // document itself, so that reference stays valid.
    Ref<Document> held = Ref<Document>::retain(const_cast<Document*>(document));
    auto impl = std::make_unique<Impl>(*held);
    impl->mContext = context;
    const bool built = impl->build(error);
    if (!built) {
        // The context is still current here, so whatever build() made before it failed can be
        // deleted.
        impl->releaseGL();
        return nullptr;
    }
    return std::unique_ptr<Program>(new Program(std::move(impl), std::move(held)));
}

// A program that was already released has no GL names left, so it can be destroyed with any
// context current, or none.
Program::~Program() {
    if (!mImpl->released()) {
        if (GLContextGuard::currentContext() == mImpl->mContext) {
            mImpl->releaseGL();
        } else {
            // Deleting these names on another context would delete that context's objects; they go
            // with their own context instead.
            std::fprintf(stderr, "ISF program destroyed without its GL context current; its GL objects stay "
                                 "until that context is destroyed\n");
            mImpl->forgetGL();
        }
    }
}

// Stores the value for the next render() without a GL call, so no context is needed. Returns false
// and keeps the stored value for an unknown name, a null value, a type that does not fit, and for
// image and audio inputs, whose textures come with FrameContext::images.
bool Program::setInput(std::string_view name, const Object* value) {
    const ptrdiff_t index = mDocument->inputIndex(name);
    if (index < 0 || !value) return false;
    const Input& input = mDocument->inputs()[static_cast<size_t>(index)];
    InputState& state = mImpl->mInputs[static_cast<size_t>(index)];
    // Read into a scratch array first, so that a bad element half-way through does not leave the
    // input partly changed. The last entry starts at 1: a Color given as [0.2, 0.4, 0.6] is stored
    // as (0.2, 0.4, 0.6, 1).
    double components[4] = {0.0, 0.0, 0.0, 1.0};
    switch (input.type) {
    case InputType::Event:
    case InputType::Bool:
        if (!cast<Boolean>(value) && !cast<Number>(value)) return false;
        if (input.type == InputType::Event) {
            // Setting false before the next frame takes a pending event back.
            state.eventPending = scalarOf(value) != 0.0;
            return true;
        }
        state.value[0] = scalarOf(value) != 0.0 ? 1.0 : 0.0;
        return true;
    case InputType::Long:
    case InputType::Float: {
        const auto* number = cast<Number>(value);
        if (!number) return false;
        state.value[0] =
            input.type == InputType::Long ? static_cast<double>(number->int32Value()) : number->doubleValue();
        return true;
    }
    case InputType::Point2D:
        if (!componentsOf(value, 2, 0, components)) return false;
        std::copy(components, components + 2, state.value);
        return true;
    case InputType::Color:
        if (!componentsOf(value, 4, 3, components)) return false;
        std::copy(components, components + 4, state.value);
        return true;
    default:
        return false;
    }
}

// Builds new objects from the stored state rather than handing back what setInput() was given: a
// Color set with three numbers returns four, and a Bool set with 5 returns true. An Event reads
// true only until a rendered frame has cleared it. Unknown names and image or audio inputs give
// null.
Ref<Object> Program::copyInputValue(std::string_view name) const {
    const ptrdiff_t index = mDocument->inputIndex(name);
    if (index < 0) return nullptr;
    const Input& input = mDocument->inputs()[static_cast<size_t>(index)];
    const InputState& state = mImpl->mInputs[static_cast<size_t>(index)];
    const auto vector = [&](size_t count) {
        std::vector<Ref<Object>> elements;
        for (size_t i = 0; i < count; ++i)
            elements.emplace_back(Number::fromDouble(state.value[i]));
        return Ref<Object>(Array::create(std::move(elements)));
    };
    switch (input.type) {
    case InputType::Event:
        return Boolean::create(state.eventPending);
    case InputType::Bool:
        return Boolean::create(state.value[0] != 0.0);
    case InputType::Long:
        return Number::fromInt(static_cast<int64_t>(state.value[0]));
    case InputType::Float:
        return Number::fromDouble(state.value[0]);
    case InputType::Point2D:
        return vector(2);
    case InputType::Color:
        return vector(4);
    default:
        return nullptr;
    }
}

// Impl::render() gets a local string even when the caller passes null, because it puts the pass
// number in front of *error. The caller's string is touched only on failure.
bool Program::render(const FrameContext& frame, std::string* error) {
    std::string message;
    const bool rendered = mImpl->render(frame, &message);
    if (!rendered && error) *error = std::move(message);
    return rendered;
}

// Lets go of the GL objects before the program itself is destroyed; needs their context current,
// and render() fails from then on.
void Program::releaseGL() noexcept {
    mImpl->releaseGL();
}

} // namespace Zelt::Platform::Isf
