/*
 * Both sources run the same arithmetic, so the kind picks only the wrapper and the file extension.
 * The shader turns its clock values into colour bytes, a test renders the file at path() with
 * samples from frame(), and read() turns two pixels of the output back into numbers. Bytes bound
 * what survives: TIME must stay below 65536 ms, and TIMEDELTA and FRAMEINDEX at or below 255.
 */
#include "tests/Support/ClockProbe.h"

#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/UnitHarness.h"

#include <stdexcept>
#include <vector>

namespace Zelt::Test {

using namespace Zelt::Platform;

namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 18;

const char* kComposition = R"({
  "version": 1,
  "inputs": [{"key": "inputImage", "type": "image"}],
  "patches": [{"id": "clock", "class": "Shader",
               "source": "uniform sampler2D inputImage; void main() { float ms = floor(TIME * 1000.0 + 0.5); float delta = floor(TIMEDELTA * 1000.0 + 0.5); vec4 seen = texture(inputImage, texCoord); fragColor = texCoord.x < 0.5 ? vec4(floor(ms / 256.0) / 255.0, mod(ms, 256.0) / 255.0, delta / 255.0, 1.0) : vec4(float(FRAMEINDEX) / 255.0, seen.g, 0.0, 1.0); }",
               "inputs": {"inputImage": "@inputImage"}}],
  "outputs": [{"key": "outputImage", "source": "clock.outputImage"}]
})";

const char* kIsf = R"(/*{
    "ISFVSN": "2",
    "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}]
}*/
void main() {
    float ms = floor(TIME * 1000.0 + 0.5);
    float delta = floor(TIMEDELTA * 1000.0 + 0.5);
    vec4 seen = IMG_THIS_NORM_PIXEL(inputImage);
    gl_FragColor = isf_FragNormCoord.x < 0.5
        ? vec4(floor(ms / 256.0) / 255.0, mod(ms, 256.0) / 255.0, delta / 255.0, 1.0)
        : vec4(float(FRAMEINDEX) / 255.0, seen.g, 0.0, 1.0);
}
)";

// Widening to 64 bits here lets read() multiply the high byte without a cast. The index runs from
// 0 for the lowest byte to 3.
int64_t channel(uint32_t pixel, int index) {
    return (pixel >> (8 * index)) & 0xFF;
}

} // namespace

ClockProbe::ClockProbe(Kind kind) {
    const char* name = kind == Kind::Shader ? "clock.tessel" : "clock.fs";
    mFolder.write(name, kind == Kind::Shader ? kComposition : kIsf);
    mPath = mFolder.file(name);
}

ClockProbe::Reading ClockProbe::read(const PixelBuffer& image) {
    // The middle of each half keeps clear of the split: at 32 by 18 the pixels are (8, 9) and (24,
    // 9), with the edge at x = 16. For a TIME of 1.234 s the left pixel has red 4 and green 210,
    // and 4 * 256 + 210 gives 1234.
    const uint32_t left = PixelAt(image, image.width() / 4, image.height() / 2);
    const uint32_t right = PixelAt(image, image.width() * 3 / 4, image.height() / 2);
    // PixelAt gives B, G, R, A from the lowest byte up.
    return {channel(left, 2) * 256 + channel(left, 1), channel(left, 0), channel(right, 2)};
}

Ref<SampleBuffer> ClockProbe::frame(uint64_t sequenceNumber, const SampleTimingInfo& timing) {
    // Mid grey in every byte; its green comes back in the right half's green, which read()
    // ignores.
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4, 0x80);
    BlockBuffer* block = nullptr;
    if (BlockBuffer::createWithBytes(nullptr, bytes.data(), bytes.size(), &block) != 0)
        throw std::runtime_error("block");
    // Adopted before the next call that can fail, so a throw further down still releases the
    // block.
    auto data = adopt(block);
    FormatDescription* rawFormat = nullptr;
    if (FormatDescription::create(nullptr, kMediaType_Video, kPixelFormat_BGRA32, kWidth, kHeight, nullptr,
                                  &rawFormat) != 0)
        throw std::runtime_error("format");
    auto format = adopt(rawFormat);
    const size_t size = bytes.size();
    SampleBuffer* sample = nullptr;
    if (SampleBuffer::createWithDataBuffer(nullptr, data.get(), true, format.get(), 1, 1, &timing, 1, &size,
                                           sequenceNumber, 0, &sample) != 0)
        throw std::runtime_error("sample");
    return adopt(sample);
}

} // namespace Zelt::Test
