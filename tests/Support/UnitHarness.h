#pragma once
// Drives a composition effect unit the way a host does: created through the bundle's factory,
// configured and run through its class tables, fed from a queue of samples through its input
// callback.

#include "Platform/Core/String.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Media/SampleBuffer.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Zelt::Test {

class UnitHarness {
public:
    UnitHarness();
    ~UnitHarness();
    UnitHarness(const UnitHarness&) = delete;
    UnitHarness& operator=(const UnitHarness&) = delete;

    Platform::HostObject* object() const noexcept { return mObject; }
    const Platform::UnitClassTable& table() const noexcept { return *mTable; }
    Unit::ZeltTesselPatch& unit() const noexcept { return *mUnit; }

    template <class T>
    int32_t set(uint32_t property, const T& value, uint32_t scope = 0, uint32_t element = 0) {
        return mTable->setProperty(mObject, property, scope, element, &value, sizeof value);
    }
    template <class T>
    int32_t get(uint32_t property, T& value, uint32_t scope = 0, uint32_t element = 0) {
        return mTable->getProperty(mObject, property, scope, element, &value, sizeof value, nullptr);
    }
    // Sets the composition path from a new text object.
    int32_t setPath(const std::string& path);
    int32_t clearPath();

    int32_t initialize() { return mTable->initialize(mObject); }
    int32_t start() { return mTable->start(mObject); }
    int32_t stop() { return mTable->stop(mObject); }
    int32_t uninitialize() { return mTable->uninitialize(mObject); }

    // Samples the input callback hands out, oldest first. When it runs dry the callback reports
    // end of data if endOfInput() was called, else no sample.
    void push(Platform::Ref<Platform::SampleBuffer> sample);
    void endOfInput();
    size_t pulledCount();

    // One render call of output 0; out receives the sample (or null).
    int32_t render(Platform::Ref<Platform::SampleBuffer>& out, uint32_t& actionFlags);
    // Renders until a sample comes out, at most `attempts` calls; null if none did.
    Platform::Ref<Platform::SampleBuffer> renderOne(int attempts = 1);
    // Renders without new input until `outputs` holds `count` samples or 20 s have passed (a
    // worker may need a while), pausing briefly after each call that brought nothing.
    void collect(std::vector<Platform::Ref<Platform::SampleBuffer>>& outputs, size_t count);

private:
    static int32_t inputCallback(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
                                 Platform::SampleBuffer** sample);

    Platform::HostObject* mObject = nullptr;
    const Platform::UnitClassTable* mTable = nullptr;
    Unit::ZeltTesselPatch* mUnit = nullptr;
    std::mutex mInputMutex;
    std::deque<Platform::Ref<Platform::SampleBuffer>> mInputs;
    bool mEndOfInput = false;
    size_t mPulled = 0;
};

// Frames for tests.
struct FrameTiming {
    int64_t pts = 0;
    int64_t duration = 1001;
    int32_t timescale = 30000;
};

// A 'BGRA' frame held in a data buffer; `pixel(x, y)` gives B, G, R, A.
Platform::Ref<Platform::SampleBuffer>
MakeBGRADataSample(int32_t width, int32_t height, uint64_t sequenceNumber, FrameTiming timing,
                   const std::function<uint32_t(int32_t x, int32_t y)>& pixel,
                   uint32_t discontinuityFlags = 0, const Platform::Dictionary* formatExtensions = nullptr);
// A '2vuy' frame in a data buffer with the given Y, Cb, Cr everywhere.
Platform::Ref<Platform::SampleBuffer> Make2vuyDataSample(int32_t width, int32_t height,
                                                         uint64_t sequenceNumber, FrameTiming timing,
                                                         uint8_t y, uint8_t cb, uint8_t cr);
// A sample with neither data nor image, or a non-video one.
Platform::Ref<Platform::SampleBuffer> MakeDatalessSample(uint64_t sequenceNumber, FrameTiming timing);
Platform::Ref<Platform::SampleBuffer> MakeAudioSample(uint64_t sequenceNumber, FrameTiming timing);

// B, G, R, A of an output image buffer's pixel.
uint32_t PixelAt(const Platform::PixelBuffer& image, int32_t x, int32_t y);
inline uint32_t PackBGRA(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

std::string CompositionPath(const std::string& name); // in Compositions/

} // namespace Zelt::Test
