#pragma once
// Writes the frames handed to it through another sink on a thread of its own, behind a queue of
// `depth` frames, so that converting and encoding one frame overlap the render of the next. A
// failure of the writer reaches the caller on the next write or on commit, as the writer threw
// it; after one, nothing more is written.

#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Run/Stages/BoundedQueue.h"
#include "Tools/tessel/Run/Stages/StageFailure.h"
#include "Tools/tessel/Run/Stages/StageThread.h"

#include <cstddef>

namespace Zelt::Tessel {

class QueuedSink final : public FrameSink {
public:
    QueuedSink(FrameSink& sink, size_t depth);
    ~QueuedSink() override;

    // Throws the writer's failure, if it had one.
    void write(Platform::SampleBuffer& sample) override;
    // Waits until every frame handed over is written, then commits the writer.
    void commit() override;
    std::string description() const override { return mSink.description(); }
    // Waits until every frame handed over is written, then finishes the writer.
    void finish() override;
    // Waits until every frame handed over is written (or the writer failed), without committing.
    // Throws the writer's failure.
    void drain();

private:
    FrameSink& mSink;
    BoundedQueue<Platform::Ref<Platform::SampleBuffer>> mFrames;
    StageFailure mFailure;
    StageThread mThread;
};

} // namespace Zelt::Tessel
