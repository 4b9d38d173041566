#pragma once
// Takes the frames of another source on a thread of its own, up to `depth` frames ahead of the
// caller, so that reading and converting the next frames overlap the render of this one. Frames
// come out in the source's order; its end and its failure reach the caller where the frame would
// have (the failure as the source threw it). Destroying it stops the thread between two frames.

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
    BoundedQueue<Platform::Ref<Platform::SampleBuffer>> mFrames;
    StageFailure mFailure;
    // Started on the first frame asked for, so that nothing is read before the run begins.
    StageThread mThread;
};

} // namespace Zelt::Tessel
