#include "Tools/tessel/Run/Stages/QueuedSink.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

QueuedSink::QueuedSink(FrameSink& sink, size_t depth) : mSink(sink), mFrames(depth) {
    mThread = StageThread(
        mFailure,
        [this] {
            while (auto frame = mFrames.pop())
                mSink.write(**frame);
        },
        // A failed writer takes nothing more: the graph thread sees the failure on its next write.
        [this] {
            if (mFailure.failed()) mFrames.cancel();
        });
}

QueuedSink::~QueuedSink() {
    mFrames.cancel();
    mThread.join();
}

void QueuedSink::write(SampleBuffer& sample) {
    mFailure.rethrow();
    if (!mFrames.push(Ref<SampleBuffer>::retain(&sample))) mFailure.rethrow();
}

void QueuedSink::drain() {
    mFrames.close();
    mThread.join();
    mFailure.rethrow();
}

void QueuedSink::finish() {
    drain();
    mSink.finish();
}

void QueuedSink::commit() {
    drain();
    mSink.commit();
}

} // namespace Zelt::Tessel
