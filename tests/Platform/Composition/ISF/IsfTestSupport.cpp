/*
 * Builds what the ISF tests run on: files on disk, shader source and GL objects, with one GL
 * context that the tests of a suite share. The suite set-up creates that context, and each test
 * makes it current through a guard for as long as it runs. Textures and framebuffers made through
 * the fixture are recorded in two lists, which tear-down empties while the context is still
 * current. A typical test joins a JSON header and code, parses and builds them, renders into an
 * output with a prepared frame, and reads the pixels back. The PNG writers assemble their bytes by
 * hand, so no image library is needed.
 */
#include "tests/Platform/Composition/ISF/IsfTestSupport.h"

#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLErrors.h"
#include "Platform/GL/GLPixelFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace Zelt::Test {

using namespace Platform;

namespace {

// Returned by reference so that the suite set-up can fill it and the suite tear-down can empty it.
// The static inside the function is first built on use, which avoids any dependence on
// initialisation order between translation units.
Ref<GLContext>& sharedContext() {
    static Ref<GLContext> context;
    return context;
}

// Bitwise CRC-32 as PNG chunks use it. The subtraction gives an all-ones mask when the low bit is
// set and zero otherwise, so the polynomial is applied without a branch. Inverting on entry and
// exit lets an earlier result be passed back in as crc to continue over more bytes.
uint32_t crc32(const uint8_t* bytes, size_t length, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG and zlib store their integers most significant byte first, whatever the host's byte order:
// 0x00000102 is appended as 00 00 01 02.
void appendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// those two are joined in body first. The type must have at least four characters, as exactly four
// are copied.
void appendChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
    appendBigEndian(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    appendBigEndian(file, crc32(body.data(), body.size()));
}

} // namespace

ScratchFolder::ScratchFolder() {
    std::random_device random;
    // Two random numbers in the name make it very unlikely that test processes running at once
    // share a folder.
    mPath = std::filesystem::temp_directory_path() /
            ("zelt-isf-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(mPath);
}

ScratchFolder::~ScratchFolder() {
    // The overload taking an error code reports failure there instead of throwing, which matters
    // in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& relative, const std::string& contents) const {
    const auto file = mPath / relative;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete on return. Writing the same name again replaces the earlier contents.
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

void writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba) {
    // Scanlines with filter 0, in one zlib stream of stored (uncompressed) blocks.
    std::vector<uint8_t> raw;
    // Each row becomes one filter byte and width * 4 colour bytes, so rgba must hold width *
    // height * 4 bytes. A 2x2 picture gives 2 * (1 + 8) = 18 raw bytes.
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // The second condition lets an empty picture through once, so that the stream still gets a
    // final block.
    for (size_t offset = 0; offset < raw.size() || offset == 0;) {
        // A stored block has a 16-bit length, so longer data is split into several blocks.
        const size_t length = std::min<size_t>(65535, raw.size() - offset);
        const bool final = offset + length == raw.size();
        // Only the last block carries the final flag. The length follows low byte first, then its
        // complement: 18 bytes are announced as 12 00 ED FF.
        zlib.push_back(final ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(length));
        zlib.push_back(static_cast<uint8_t>(length >> 8));
        zlib.push_back(static_cast<uint8_t>(~length));
        zlib.push_back(static_cast<uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(offset),
                    raw.begin() + static_cast<ptrdiff_t>(offset + length));
        offset += length;
        if (final) break;
    }
    // Adler-32, which closes the zlib stream. It is taken over the raw scanlines, not over the
    // blocks that wrap them.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    appendBigEndian(zlib, (b << 16) | a);

    std::filesystem::create_directories(path.parent_path());
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendBigEndian(header, static_cast<uint32_t>(width));
    appendBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter, no interlace
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", zlib);
    appendChunk(file, "IEND", {});
    // Binary mode matters: newline translation would alter the signature and the pixel data on
    // platforms that do it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

void writePngHeaderClaiming(const std::filesystem::path& path, uint32_t width, uint32_t height) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(file, "IHDR", header);
    // Four bytes of image data, whatever size the header claims. The chunk checksums still match,
    // because they are computed by appendChunk as for a real picture.
    appendChunk(file, "IDAT", {0x78, 0x01, 0x03, 0x00});
    appendChunk(file, "IEND", {});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// The entries go in without a leading or trailing comma. With no entries the code starts on the
// fourth line of the result; a single line of entries moves it to the fifth.
std::string isfSource(const std::string& headerEntries, const std::string& code) {
    return "/*{\n\"ISFVSN\": \"2\"" + (headerEntries.empty() ? std::string() : ",\n" + headerEntries) +
           "\n}*/\n" + code;
}

void IsfGLTest::SetUpTestSuite() {
    // The attribute list has no length, so it must finish with the end marker.
    const uint32_t attributes[] = {kGLPixelFormatAttribute_PixelBuffer, kGLPixelFormatAttribute_End};
    Ref<GLPixelFormat> format = GLPixelFormat::create(attributes);
    ASSERT_TRUE(format) << "no pixel format";
    sharedContext() = GLContext::create(format.get());
    ASSERT_TRUE(sharedContext()) << "no GL context";
}

void IsfGLTest::TearDownTestSuite() {
    sharedContext() = nullptr;
}

GLContext* IsfGLTest::context() noexcept {
    return sharedContext().get();
}

void IsfGLTest::SetUp() {
    ASSERT_NE(context(), nullptr);
    // Held until tear-down, because both the test body and the deletion of its objects make GL
    // calls.
    mGuard.emplace(context());
    ASSERT_TRUE(mGuard->isCurrent());
    // Drops an error left from before, so that the check in TearDown speaks about this test.
    takeGLError();
}

void IsfGLTest::TearDown() {
    // Tear-down also runs when SetUp has failed, so the guard may be empty or its context not
    // current.
    if (mGuard && mGuard->isCurrent()) {
        EXPECT_STREQ(nameOfGLError(takeGLError()), "GL_NO_ERROR");
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Framebuffers go before the textures attached to them, and both before the guard is
        // released, since deleting needs the current context.
        for (GLuint framebuffer : mFramebuffers)
            glDeleteFramebuffers(1, &framebuffer);
        for (GLuint texture : mTextures)
            glDeleteTextures(1, &texture);
    }
    mFramebuffers.clear();
    mTextures.clear();
    mGuard.reset();
    BalancedTest::TearDown();
}

Isf::Texture IsfGLTest::uploadRGBA8(int32_t width, int32_t height, const std::vector<uint8_t>& bottomFirst) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Recorded at once, so that tear-down deletes the texture however the test ends.
    mTextures.push_back(texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The texture has one level and the default minifying filter expects mipmaps, so without this
    // it would be incomplete. Clamping makes reads beyond the picture return its edge pixels,
    // which the tests of unscaled reading rely on.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL reads width * height * 4 bytes here, so the vector must hold at least that many.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return Isf::Texture{texture, width, height};
}

// Leaves the new framebuffer bound. The float variant stores 32-bit floats, the other one clamps
// to 8 bits per channel.
IsfGLTest::Output IsfGLTest::makeOutput(int32_t width, int32_t height, bool floatPixels) {
    Output output;
    output.width = width;
    output.height = height;
    glGenTextures(1, &output.texture);
    mTextures.push_back(output.texture);
    glBindTexture(GL_TEXTURE_2D, output.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, floatPixels ? GL_RGBA32F : GL_RGBA8, width, height, 0, GL_RGBA,
                 floatPixels ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &output.framebuffer);
    mFramebuffers.push_back(output.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output.texture, 0);
    // Something other than what the tests expect, so that a pass that draws nothing shows.
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    // In an RGBA8 output this leaves (51, 102, 153, 204) in each pixel.
    glClear(GL_COLOR_BUFFER_BIT);
    return output;
}

std::vector<uint8_t> IsfGLTest::readRGBA8(const Output& output) {
    std::vector<uint8_t> pixels(static_cast<size_t>(output.width * output.height * 4));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, output.width, output.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::vector<float> IsfGLTest::readFloat(const Output& output) {
    std::vector<float> pixels(static_cast<size_t>(output.width * output.height * 4));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output.framebuffer);
    // Needs no pack alignment: a pixel takes 16 bytes, so rows are already aligned.
    glReadPixels(0, 0, output.width, output.height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

Ref<Isf::Document> IsfGLTest::parse(const std::string& source, const std::string& vertex,
                                    const std::string& folder) {
    std::string error;
    Ref<Isf::Document> document = Isf::Document::createFromSource(source, vertex, folder, &error, "test.fs");
    // A non-fatal check, because the function returns a value. The null result can go straight
    // into build, which passes it on without a second failure.
    EXPECT_TRUE(document) << error;
    return document;
}

std::unique_ptr<Isf::Program> IsfGLTest::build(const Ref<Isf::Document>& document) {
    if (!document) return nullptr;
    std::string error;
    auto program = Isf::Program::create(document.get(), &error);
    // The generated fragment shader is printed with the error, since the compiler's message refers
    // to that text. Callers must still check for null before rendering.
    EXPECT_TRUE(program) << error << "\n--- fragment shader ---\n" << document->fragmentShader();
    return program;
}

Isf::FrameContext IsfGLTest::frameFor(const Output& output, int64_t frameIndex) const {
    Isf::FrameContext frame;
    frame.outputFramebuffer = output.framebuffer;
    frame.outputWidth = output.width;
    frame.outputHeight = output.height;
    frame.frameIndex = frameIndex;
    // Frames run at 30 per second: frame 9 is at 0.3 seconds. The first frame has no predecessor,
    // so its delta is zero.
    frame.time = static_cast<double>(frameIndex) / 30.0;
    frame.timeDelta = frameIndex == 0 ? 0.0 : 1.0 / 30.0;
    // A fixed date keeps results the same from one run to the next.
    frame.date = {2024.f, 5.f, 17.f, 3600.f};
    return frame;
}

} // namespace Zelt::Test
