#pragma once
// Holds the unit's worker inside its pre-render callback while closed, so that the graph
// thread's admission and drop paths can be measured against a worker that never catches up.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Media/PixelBuffer.h"

#include <condition_variable>
#include <mutex>

namespace Zelt::Bench {

class WorkerGate {
public:
    void close();
    void open();
    // Waits until the worker has entered the callback `count` times in all; false after 10 s.
    bool waitEntered(int count);

    static void preRender(Platform::CompositionRenderer*, Platform::PixelBuffer*, void* refCon);

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = true;
    int mEntered = 0;
};

} // namespace Zelt::Bench
