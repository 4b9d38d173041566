#pragma once
// Takes the frames of another source on a thread of its own, up to `depth` frames ahead of the
// caller, so that reading and converting the next frames overlap the render of this one. Frames
// come out in the source's order; its end and its failure reach the caller where the frame would
// have (the failure as the source threw it). Destroying it stops the thread between two frames.
// A source that holds its frames (a still picture) is read on the caller's thread instead: there
// is nothing to overlap, and a thread would only cost a wake-up and a hand-over per frame.

#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Run/Stages/BoundedQueue.h"
#include "Tools/tessel/Run/Stages/StageFailure.h"
#include "Tools/tessel/Run/Stages/StageThread.h"

#include <cstddef>

namespace Zelt::Tessel {

class PrefetchingSource final : public FrameSource {
public:
    PrefetchingSource(FrameSource& source, size_t depth);
    ~PrefetchingSource() override;

    const SourceInfo& info() const noexcept override { return mSource.info(); }
    // Throws what the source threw.
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;

private:
    void run();

    FrameSource& mSource;
    const bool mDirect;
    BoundedQueue<Platform::Ref<Platform::SampleBuffer>> mFrames;
    StageFailure mFailure;
    // Started on the first frame asked for, so that nothing is read before the run begins.
    StageThread mThread;
};

} // namespace Zelt::Tessel
