#pragma once
// What a run counts for its summary: frames in and out, drops and the frames stretched over them
// (an output frame that lasts longer than the input frame with its presentation time stands in for
// the dropped ones after it), the discontinuity flags seen on the output, the watermark
// notifications of the units and the render interval from their monitor data. Inputs and outputs
// are recorded on the graph's thread; notifications and monitor data may arrive on any thread.

#include "Platform/Core/Dictionary.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Zelt::Tessel {

struct UnitMonitorSummary {
    int64_t reports = 0;
    // "render" of the last report: the unit's smoothed interval between renders.
    double renderIntervalMilliseconds = 0.0;
    // Largest queue lengths reported ("input": frames waiting for the worker, "output": finished).
    int64_t largestInputQueue = 0;
    int64_t largestOutputQueue = 0;
};

struct RunSummary {
    int64_t framesIn = 0;
    int64_t framesOut = 0;
    // Output frames that last longer than their input frame, and by how much in all.
    int64_t stretchedFrames = 0;
    double stretchedSeconds = 0.0;
    // Drops those stretched frames stand for: how far their sequence numbers advanced.
    int64_t dropsCovered = 0;
    // Output frames by discontinuity flag bit.
    std::map<uint32_t, int64_t> discontinuities;
    int64_t watermarkNotifications = 0;
    // Highest frame-drop value posted (-1 is the highest level).
    std::optional<int32_t> highestFrameDropValue;
    std::vector<UnitMonitorSummary> monitor;
    // The stretch of media time the output frames cover, in seconds: from the earliest
    // presentation time to the latest end (presentation time plus duration); none before the first
    // timed frame.
    std::optional<double> outputStartSeconds;
    std::optional<double> outputEndSeconds;

    // Input frames after the last output frame that never came out: still queued in the units
    // when a run was stopped early (a run that ends by itself drains them).
    int64_t unfinished = 0;

    // Input frames the units dropped (those they still held at a stop are not drops).
    int64_t dropped() const noexcept {
        const int64_t missing = framesIn - framesOut - unfinished;
        return missing > 0 ? missing : 0;
    }
    double outputSeconds() const noexcept {
        return outputStartSeconds && outputEndSeconds ? *outputEndSeconds - *outputStartSeconds : 0.0;
    }
};

class RunStatistics {
public:
    explicit RunStatistics(size_t unitCount);

    void recordInput(const Platform::SampleBuffer& sample);
    void recordOutput(const Platform::SampleBuffer& sample);
    void recordWatermark(int32_t frameDropValue);
    void recordMonitor(size_t unitIndex, const Platform::Dictionary& data);

    RunSummary summary() const;
    int64_t framesIn() const;
    int64_t framesOut() const;
    // Seconds of media time the output has reached so far (RunSummary::outputSeconds).
    double outputSeconds() const;
    // Input frames before the last output frame that did not come out: the sequence numbers the
    // output skipped (a frame that stands in for dropped ones carries the number of the last of
    // them).
    int64_t droppedSoFar() const;

    // The summary as lines of text in a user's terms: frames in and out, drops and the time the
    // frames kept were held longer in their place, and (for `elapsedSeconds` above 0) wall time,
    // rate and speed against the media time written. `unitFigures` adds what the units themselves
    // reported: discontinuity flags, watermark notifications and monitor data.
    static std::vector<std::string> formatSummary(const RunSummary& summary, double elapsedSeconds,
                                                  bool unitFigures);
    // The text of a discontinuity flag bit: "frames missing (0x40)".
    static std::string discontinuityName(uint32_t bit);

private:
    int64_t droppedLocked() const;

    using TimeKey = std::tuple<int64_t, int32_t, int64_t>;
    struct InputFrame {
        uint64_t sequenceNumber;
        Platform::MediaTime duration;
    };

    mutable std::mutex mMutex;
    RunSummary mSummary;
    std::optional<uint64_t> mLastOutputSequenceNumber;
    // Input frames not yet seen at the output, by presentation time.
    std::map<TimeKey, InputFrame> mPending;
};

} // namespace Zelt::Tessel
