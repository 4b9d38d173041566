#pragma once
// One unit of the bundle driven as a host graph drives it, for the element: the unit pulls its
// frames through the input callback, one handed over per render call, and the session renders
// until the unit has no finished output left (or, at the end of the stream, until it reports the
// end of its data, so that no frame the worker holds is lost). It also tells frames the unit
// dropped from the ones it still holds, by their presentation times.
//
// Not thread-safe by itself: the element calls the frame operations from its streaming thread and
// the lifecycle operations only while no frame flows. Property writes may come from any thread
// (the unit takes its own locks).

#include "Hosts/Common/HostUnit.h"
#include "Hosts/Common/UnitBundle.h"
#include "Hosts/GStreamer/WorkerPolicy.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Zelt::GStreamer {

class UnitSession {
public:
    // Receives each output sample, and the number of input frames the unit dropped before it.
    using Emit = std::function<void(Platform::Ref<Platform::SampleBuffer> sample, uint64_t droppedBefore)>;

    // Makes the unit. Throws HostError.
    explicit UnitSession(const Hosts::UnitBundle& bundle);
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    Hosts::HostUnit& unit() noexcept { return *mUnit; }

    // Each throws HostError with the unit's status by name.
    void setComposition(const std::string& path);
    void setSettings(const Platform::Dictionary& settings);
    void setSize(int32_t width, int32_t height);
    void setKeepAspect(bool keep);
    void setWorker(const WorkerSettings& settings);

    // Initialise and start; stop and uninitialise.
    void start();
    void stop();
    // Forgets the stream: the worker's frames and the finished ones are released, the end of data
    // and any pending flags are cleared. The unit is started again.
    void flush();

    // One frame in; every output that is ready comes out through `emit`. Throws HostError.
    void process(Platform::Ref<Platform::SampleBuffer> frame, const Emit& emit);
    // The end of the stream: renders until the unit reports the end of its data. The next frame
    // starts the unit afresh. Throws HostError.
    void drain(const Emit& emit);

    uint64_t framesIn() const noexcept { return mFramesIn; }
    uint64_t framesOut() const noexcept { return mFramesOut; }
    uint64_t framesDropped() const noexcept { return mFramesDropped; }

private:
    static int32_t pull(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
                        Platform::SampleBuffer** sample) noexcept;
    // Renders until nothing is ready; at the end of the stream, until the unit's data ends.
    void renderReady(const Emit& emit, bool draining);
    void deliver(Platform::Ref<Platform::SampleBuffer> sample, const Emit& emit);

    std::unique_ptr<Hosts::HostUnit> mUnit;
    Platform::Ref<Platform::SampleBuffer> mPending;
    bool mEnded = false;   // the input callback answers the end of data
    bool mDrained = false; // the unit has reported the end of its data
    // Presentation times of the frames handed to the unit and not yet seen coming out.
    std::deque<Platform::MediaTime> mInFlight;
    uint64_t mFramesIn = 0;
    uint64_t mFramesOut = 0;
    uint64_t mFramesDropped = 0;
};

} // namespace Zelt::GStreamer
