#pragma once
// A composition that shows the clock it was rendered with, and the frames to drive it: the left
// half of every output holds TIME in whole milliseconds (red: high byte, green: low byte) and
// TIMEDELTA in milliseconds (blue); the right half holds FRAMEINDEX (red). The same probe is a
// Shader patch in a composition document or a bare ISF file.

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"
#include "tests/Support/TemporaryFolder.h"

#include <cstdint>
#include <string>

namespace Zelt::Test {

class ClockProbe {
public:
    enum class Kind { Shader, Isf };
    explicit ClockProbe(Kind kind = Kind::Shader);
    // The probe's composition file.
    const std::string& path() const noexcept { return mPath; }

    struct Reading {
        int64_t milliseconds;
        int64_t deltaMilliseconds;
        int64_t frameIndex;
    };
    static Reading read(const Platform::PixelBuffer& image);

    // A 'BGRA' frame of the probe's size with exactly this timing.
    static Platform::Ref<Platform::SampleBuffer> frame(uint64_t sequenceNumber,
                                                       const Platform::SampleTimingInfo& timing);

private:
    TemporaryFolder mFolder;
    std::string mPath;
};

} // namespace Zelt::Test
