#pragma once
// Helpers of the ISF tests: a GL fixture with one context for the whole test binary (context
// creation on the software rasterizer is slow), textures and framebuffers that the fixture
// deletes, read-back, a scratch folder, and a small PNG writer.

#include "Platform/Composition/ISF/Document.h"
#include "Platform/Composition/ISF/Program.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLContextGuard.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Test {

// A folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return mPath; }
    // Writes a file below the folder (creating subfolders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& contents) const;

private:
    std::filesystem::path mPath;
};

// Writes an 8-bit RGBA PNG; rgba holds the rows top row first.
void writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba);

// A PNG file whose header claims width x height but whose image data is a few bytes: what a
// decoder allocates for it is decided by the header alone.
void writePngHeaderClaiming(const std::filesystem::path& path, uint32_t width, uint32_t height);

// The header every test shader starts with, around a list of inputs and extra keys.
std::string isfSource(const std::string& headerEntries, const std::string& code);

class IsfGLTest : public BalancedTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    struct Output {
        uint32_t texture = 0;
        uint32_t framebuffer = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    // An RGBA8 texture (rows bottom row first) or an RGBA32F one (floats) deleted at tear-down.
    Platform::Isf::Texture uploadRGBA8(int32_t width, int32_t height,
                                       const std::vector<uint8_t>& bottomFirst);
    Output makeOutput(int32_t width, int32_t height, bool floatPixels = false);
    // Rows bottom row first, as GL reads them.
    std::vector<uint8_t> readRGBA8(const Output& output);
    std::vector<float> readFloat(const Output& output);

    // Parses and builds; fails the test (returning null) when either step fails.
    std::unique_ptr<Platform::Isf::Program> build(const Platform::Ref<Platform::Isf::Document>& document);
    Platform::Ref<Platform::Isf::Document> parse(const std::string& source, const std::string& vertex = {},
                                                 const std::string& folder = {});

    // A frame context for this output, time and frame.
    Platform::Isf::FrameContext frameFor(const Output& output, int64_t frameIndex = 0) const;

    static Platform::GLContext* context() noexcept;

private:
    std::optional<Platform::GLContextGuard> mGuard;
    std::vector<uint32_t> mTextures;
    std::vector<uint32_t> mFramebuffers;
};

} // namespace Zelt::Test
