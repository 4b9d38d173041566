/*
 * Moves frames from a worker thread to the caller through a bounded queue, or reads them directly
 * when the source holds its frames.
 */
#include "Tools/tessel/Run/Stages/PrefetchingSource.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

PrefetchingSource::PrefetchingSource(FrameSource& source, size_t depth)
    : mSource(source), mDirect(source.holdsItsFrames()), mFrames(depth) {}

PrefetchingSource::~PrefetchingSource() {
    // Cancelled before the join: a worker waiting in push for room would otherwise never return.
    mFrames.cancel();
    mThread.join();
}

void PrefetchingSource::run() {
    while (Ref<SampleBuffer> frame = mSource.nextFrame())
        if (!mFrames.push(std::move(frame))) return;
}

Ref<SampleBuffer> PrefetchingSource::nextFrame() {
    if (mDirect) return mSource.nextFrame();
    if (!mThread.running() && !mFrames.finished())
        mThread = StageThread(
            mFailure, [this] { run(); }, [this] { mFrames.close(); });
    if (auto frame = mFrames.pop()) return std::move(*frame);
    // Reached only once the queue has nothing more to give, so frames queued before a failure come
    // out first.
    mFailure.rethrow();
    return nullptr;
}

} // namespace Zelt::Tessel
