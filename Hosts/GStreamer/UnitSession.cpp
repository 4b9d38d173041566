#include "Hosts/GStreamer/UnitSession.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/SampleTiming.h"
#include "Platform/Core/String.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <chrono>
#include <thread>

namespace Zelt::GStreamer {

using namespace Zelt::Platform;
using namespace Zelt::Unit;

namespace {

// Renders at the end of the stream that yield nothing before the session gives up on a unit that
// never reports the end of its data (about ten seconds of waiting for the worker).
constexpr int kIdleRenderLimit = 50000;

std::optional<MediaTime> presentationTime(const SampleBuffer& sample) {
    const auto timing = Hosts::firstSampleTiming(sample);
    if (!timing || !timing->presentationTimeStamp.isNumeric()) return std::nullopt;
    return timing->presentationTimeStamp;
}

} // namespace

UnitSession::UnitSession(const Hosts::UnitBundle& bundle)
    : mUnit(std::make_unique<Hosts::HostUnit>(bundle, "tesselpatch")) {
    const InputCallback callback{&UnitSession::pull, this};
    mUnit->setProperty(kZeltUnitProperty_InputCallback, kZeltUnitScope_Input, &callback, sizeof callback,
                       "attaching the input");
}

UnitSession::~UnitSession() {
    // The unit is stopped and released before the pending frame, which it may still point to.
    mUnit.reset();
}

void UnitSession::setComposition(const std::string& path) {
    if (path.empty()) {
        String* none = nullptr;
        mUnit->setValue(kZeltEffectUnitProperty_TesselPatchPath, none, "removing the composition");
        return;
    }
    auto text = String::create(path);
    String* value = text.get();
    mUnit->setValue(kZeltEffectUnitProperty_TesselPatchPath, value, "loading the composition " + path);
}

void UnitSession::setSettings(const Dictionary& settings) {
    const Dictionary* value = &settings;
    mUnit->setValue(kZeltEffectUnitProperty_TesselPatchSettings, value, "setting the composition's inputs");
}

void UnitSession::setSize(int32_t width, int32_t height) {
    const int32_t dimensions[2] = {width, height};
    mUnit->setProperty(kZeltUnitProperty_Dimensions, kZeltUnitScope_Global, dimensions, sizeof dimensions,
                       "setting the size");
}

void UnitSession::setKeepAspect(bool keep) {
    mUnit->setValue(kZeltUnitProperty_MaintainSourcePixelAspectRatio, uint8_t{keep}, "setting keep-aspect");
}

void UnitSession::setWorker(const WorkerSettings& settings) {
    // The duration first: a valid one alone would pick a queue of 10, which the size then overrides.
    const MediaTime duration =
        settings.queueDuration > 0 && settings.queueDuration <= static_cast<uint64_t>(INT64_MAX)
            ? MediaTimeMake(static_cast<int64_t>(settings.queueDuration), 1000000000)
            : kMediaTimeInvalid;
    mUnit->setValue(kZeltUnitProperty_CoprocessingQueueDuration, duration, "setting the queue duration");
    if (settings.queueSize > 0 || !duration.isNumeric())
        mUnit->setValue(kZeltUnitProperty_CoprocessingQueueSize, settings.queueSize,
                        "setting the queue size");
    mUnit->setValue(kZeltUnitProperty_CoprocessingAllowedToDropFrames, uint8_t{settings.allowDrops},
                    "setting the drop policy");
}

void UnitSession::start() {
    mUnit->initialize();
    mUnit->start();
}

void UnitSession::stop() {
    mUnit->stop();
    mUnit->uninitialize();
    mDrained = false;
    mPending = nullptr;
    mEnded = false;
    mInFlight.clear();
}

void UnitSession::flush() {
    mDrained = false;
    mUnit->stop();
    mUnit->reset();
    mPending = nullptr;
    mEnded = false;
    mInFlight.clear();
    mUnit->start();
}

int32_t UnitSession::pull(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
                          SampleBuffer** sample) noexcept {
    if (!refCon || !actionFlags || !sample) return kZeltStatus_BadParameter;
    auto* session = static_cast<UnitSession*>(refCon);
    *actionFlags = 0;
    *sample = session->mPending.detach();
    if (!*sample && session->mEnded) *actionFlags = kZeltRenderFlag_EndOfData;
    return 0;
}

void UnitSession::process(Ref<SampleBuffer> frame, const Emit& emit) {
    // Frames after the end of a stream (a new stream without a flush) start the unit afresh: once
    // drained it answers the end of its data to every render.
    if (mDrained) flush();
    if (const auto time = presentationTime(*frame)) mInFlight.push_back(*time);
    ++mFramesIn;
    mEnded = false;
    mPending = std::move(frame);
    // A render that hands out output of earlier frames does not pull; the frame goes with a later
    // render of this call, never silently past it.
    constexpr int kAttempts = 4;
    for (int attempt = 0; mPending && attempt < kAttempts; ++attempt)
        renderReady(emit, false);
    if (mPending) {
        mPending = nullptr;
        throw Hosts::HostError("the unit did not take a frame in " + std::to_string(kAttempts) + " renders");
    }
}

void UnitSession::drain(const Emit& emit) {
    mEnded = true;
    renderReady(emit, true);
    mDrained = true;
}

void UnitSession::renderReady(const Emit& emit, bool draining) {
    int idle = 0;
    for (;;) {
        uint32_t flags = 0;
        Ref<SampleBuffer> sample;
        if (const int32_t status = mUnit->render(&flags, sample)) mUnit->fail("rendering", status);
        const bool produced = static_cast<bool>(sample);
        if (produced) deliver(std::move(sample), emit);
        if (flags & kZeltRenderFlag_MoreOutput) {
            if (!produced) {
                if (!draining) return; // the worker holds the rest; it comes out with later frames
                // The worker still holds frames: give it the processor rather than spin.
                if (++idle > kIdleRenderLimit)
                    throw Hosts::HostError("the unit did not finish its frames at the end of the stream");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            continue;
        }
        if (!draining || (flags & kZeltRenderFlag_EndOfData)) return;
        if (!produced && ++idle > kIdleRenderLimit)
            throw Hosts::HostError("the unit did not end its output at the end of the stream");
    }
}

void UnitSession::deliver(Ref<SampleBuffer> sample, const Emit& emit) {
    uint64_t dropped = 0;
    const auto timing = Hosts::firstSampleTiming(*sample);
    if (timing && timing->presentationTimeStamp.isNumeric()) {
        // The output covers the frames handed in from its own presentation time to its end (its
        // duration is stretched over the frames dropped after it); frames before it that never came
        // out were dropped too. All of them but the output's own frame count as drops.
        const MediaTime start = timing->presentationTimeStamp;
        const MediaTime end = timing->duration.isNumeric() ? MediaTimeAdd(start, timing->duration) : start;
        size_t covered = 0;
        bool found = false;
        while (covered < mInFlight.size()) {
            const MediaTime& time = mInFlight[covered];
            const bool before = MediaTimeCompare(time, start) < 0;
            const bool within = MediaTimeCompare(time, start) == 0 || MediaTimeCompare(time, end) < 0;
            if (!before && !within) break;
            found = found || MediaTimeCompare(time, start) == 0;
            ++covered;
        }
        if (found) {
            dropped = covered - 1;
            mInFlight.erase(mInFlight.begin(), mInFlight.begin() + static_cast<std::ptrdiff_t>(covered));
        }
    }
    mFramesDropped += dropped;
    ++mFramesOut;
    emit(std::move(sample), dropped);
}

} // namespace Zelt::GStreamer
