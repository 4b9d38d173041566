#pragma once
// Holds the unit's worker inside its pre-render callback while closed (pass `preRender` with the
// gate as refCon in the unit's composition callbacks), so that tests and benchmarks can keep
// frames waiting or the worker busy for as long as they need.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Media/PixelBuffer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Zelt::Test {

class RenderGate {
public:
    void close();
    void release();
    // Waits until the worker has entered the callback `count` times in all; false after `timeout`.
    bool waitEntered(int count, std::chrono::seconds timeout = std::chrono::seconds(20));

    static void preRender(Platform::CompositionRenderer*, Platform::PixelBuffer*, void* refCon);

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = true;
    int mEntered = 0;
};

} // namespace Zelt::Test
