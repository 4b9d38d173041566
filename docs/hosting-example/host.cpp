// A complete host of the unit bundle: it loads the bundle, makes one unit with the sepia
// composition, feeds it three grey frames through its input callback and takes its output.
// Usage: host PREFIX (the folder the project was installed into).

#include "Hosts/Common/HostUnit.h"
#include "Hosts/Common/SampleFactory.h"
#include "Hosts/Common/UnitBundle.h"
#include "Platform/Core/String.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

using namespace Zelt;

namespace {

struct Feed {
    Hosts::SampleFactory samples{Hosts::SampleStorage::ImageBuffer};
    // Index of the next frame, which also serves as its timestamp in thirtieths of a second.
    int next = 0;
    int count = 3;
};

// The unit pulls its frames through this; it owns the sample it is handed.
int32_t pull(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
             Platform::SampleBuffer** sample) noexcept {
    auto* feed = static_cast<Feed*>(refCon);
    *actionFlags = 0;
    *sample = nullptr;
    // The end is reported as a zero status with the flag set and no sample; with a count of 3, the
    // fourth call gets here.
    if (feed->next == feed->count) {
        *actionFlags = Unit::kZeltRenderFlag_EndOfData;
        return 0;
    }
    try {
        Platform::PixelBuffer* image = nullptr;
        if (Platform::PixelBuffer::create(nullptr, 64, 48, Platform::kPixelFormat_BGRA32, 0, &image))
            return -1;
        // Sets every byte, alpha included, so B, G, R and A are all 128.
        std::memset(image->baseAddress(), 0x80, image->dataSize());
        // Frame n starts at n/30 s and lasts 1/30 s, so the three frames follow one another
        // without gaps. The adopted image needs no release here, and detach() gives up the local
        // reference so that the sample outlives this call.
        const auto time = Platform::MediaTimeMake(feed->next, 30);
        *sample = feed->samples
                      .makeSample(Platform::Ref<Platform::PixelBuffer>::adopt(image), time,
                                  Platform::MediaTimeMake(1, 30))
                      .detach();
        // Advanced only once the sample exists, so a throw above leaves the index unchanged.
        ++feed->next;
        return 0;
    } catch (...) {
        // The function is noexcept, so an exception leaving it would terminate the process; it
        // becomes a failure status instead.
        return -1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host PREFIX\n");
        return 2;
    }
    const std::string prefix = argv[1];
    try {
        Hosts::UnitBundle bundle(prefix + "/lib/zelt/units/" + Hosts::kZeltUnitBundleFileName);
        Hosts::HostUnit unit(bundle, "sepia");

        auto path = Platform::String::create(prefix + "/share/zelt/compositions/sepia.tessel");
        Platform::String* value = path.get();
        unit.setValue(Unit::kZeltEffectUnitProperty_TesselPatchPath, value, "loading the composition");
        // The callback receives its address, so it has to stay alive for as long as the unit may
        // pull.
        Feed feed;
        const Unit::InputCallback input{&pull, &feed};
        unit.setProperty(Unit::kZeltUnitProperty_InputCallback, Unit::kZeltUnitScope_Input, &input,
                         sizeof input, "attaching the input");

        // The composition path and the input are set before this point; after the loop, stop and
        // uninitialize undo the two calls in reverse order.
        unit.initialize();
        unit.start();
        int outputs = 0;
        for (;;) {
            uint32_t flags = 0;
            Platform::Ref<Platform::SampleBuffer> sample;
            if (const int32_t status = unit.render(&flags, sample)) unit.fail("rendering", status);
            // A render can succeed without delivering an image, so only calls that bring one are
            // printed and counted.
            if (sample && sample->imageBuffer()) {
                const Platform::PixelBuffer& image = *sample->imageBuffer();
                const auto* pixel = static_cast<const uint8_t*>(image.baseAddress());
                std::printf("frame %d: %dx%d, first pixel B=%d G=%d R=%d\n", outputs, image.width(),
                            image.height(), pixel[0], pixel[1], pixel[2]);
                ++outputs;
            }
            // Tested after the sample is handled, so a frame arriving together with the flag still
            // counts.
            if (flags & Unit::kZeltRenderFlag_EndOfData) break;
        }
        unit.stop();
        unit.uninitialize();
        // Three frames in must give three out; any other number exits with 1, as an exception
        // does.
        return outputs == feed.count ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host: %s\n", error.what());
        return 1;
    }
}
