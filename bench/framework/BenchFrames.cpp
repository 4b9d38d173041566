/*
 * Builds a video sample in three steps, each using the results before it: a patterned pixel
 * buffer, its format description, then the sample buffer; a failure at any step yields null. A
 * separate helper reads the process's resident size from procfs, giving -1 when that cannot be
 * opened or parsed.
 */
#include "bench/framework/BenchFrames.h"

#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"

#include <cstdio>
#include <unistd.h>

namespace Zelt::Bench {

using namespace Zelt::Platform;

namespace {

void fill(PixelBuffer& image) {
    auto* bytes = static_cast<uint8_t*>(image.baseAddress());
    // Only the pixels' own bytes are written; rows are stepped by bytesPerRow, which can be
    // larger, so padding is left alone.
    const size_t rowBytes =
        image.pixelFormat() == kPixelFormat_2vuy ? size_t(image.width()) * 2 : size_t(image.width()) * 4;
    for (int32_t y = 0; y < image.height(); ++y) {
        uint8_t* row = bytes + size_t(y) * image.bytesPerRow();
        // The cast wraps modulo 256: byte 100 of row 1 is 305, stored as 49.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(i * 3 + size_t(y) * 5);
    }
}

} // namespace

Ref<SampleBuffer> makeImageSample(int32_t width, int32_t height, uint32_t pixelFormat) {
    PixelBuffer* rawImage = nullptr;
    if (PixelBuffer::create(nullptr, width, height, pixelFormat, 0, &rawImage) != 0) return nullptr;
    // Adopted at once, so the early returns below release it.
    auto image = adopt(rawImage);
    fill(*image);
    FormatDescription* rawFormat = nullptr;
    if (FormatDescription::createForImageBuffer(nullptr, image.get(), &rawFormat) != 0) return nullptr;
    auto format = adopt(rawFormat);
    const SampleTimingInfo timing{MediaTimeMake(1001, 30000), MediaTimeMake(0, 30000),
                                  MediaTimeMake(0, 30000)};
    SampleBuffer* sample = nullptr;
    if (SampleBuffer::createForImageBuffer(nullptr, image.get(), format.get(), &timing, 1, 0, &sample) != 0)
        return nullptr;
    return adopt(sample);
}

int64_t residentKilobytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return -1;
    long long size = 0;
    long long resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &size, &resident);
    std::fclose(file);
    if (read != 2) return -1;
    // statm counts pages: with 4096-byte pages, 250 resident ones give 1000.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace Zelt::Bench
