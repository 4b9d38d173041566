/*
 * Tallies a run under one mutex and turns the totals into lines of text. An input frame with a
 * numeric presentation time waits in mPending until an output frame with the same time takes it
 * out, and comparing the two shows covered drops and stretched frames; recordInput must therefore
 * come before recordOutput for a given frame. The totals are read through summary(), a copy made
 * under the lock that also fills in the unfinished count, and formatSummary works on such a copy
 * without locking.
 */
#include "Tools/tessel/Run/RunStatistics.h"

#include "Platform/Core/Number.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"

#include <algorithm>
#include <cinttypes>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// The pattern must take exactly one double; text beyond 63 characters is cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

RunStatistics::RunStatistics(size_t unitCount) {
    mSummary.monitor.resize(unitCount);
}

void RunStatistics::recordInput(const SampleBuffer& sample) {
    std::lock_guard lock(mMutex);
    ++mSummary.framesIn;
    if (const auto timing = firstSampleTiming(sample); timing && timing->presentationTimeStamp.isNumeric()) {
        const MediaTime& time = timing->presentationTimeStamp;
        // The key holds value and timescale as they stand, so 1/30 and 2/60 are different keys
        // though they are the same moment. A second input with the same key replaces the first.
        mPending[{time.value, time.timescale, time.epoch}] = {sample.sequenceNumber(), timing->duration};
    }
}

void RunStatistics::recordOutput(const SampleBuffer& sample) {
    std::lock_guard lock(mMutex);
    ++mSummary.framesOut;
    mLastOutputSequenceNumber = sample.sequenceNumber();
    // The shift moves the top bit out and leaves 0, which ends the loop after 32 bits. A frame
    // with two flags set counts once under each.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if (sample.discontinuityFlags() & bit) ++mSummary.discontinuities[bit];
    const auto timing = firstSampleTiming(sample);
    if (!timing || !timing->presentationTimeStamp.isNumeric()) return;
    const MediaTime& time = timing->presentationTimeStamp;
    const double start = MediaTimeGetSeconds(time);
    // Without a numeric duration the frame counts as a point in time, so it can move the end no
    // further than its own start.
    const double end = timing->duration.isNumeric() ? start + MediaTimeGetSeconds(timing->duration) : start;
    mSummary.outputStartSeconds = std::min(mSummary.outputStartSeconds.value_or(start), start);
    mSummary.outputEndSeconds = std::max(mSummary.outputEndSeconds.value_or(end), end);
    const auto found = mPending.find({time.value, time.timescale, time.epoch});
    if (found == mPending.end()) return;
    const InputFrame input = found->second;
    // Erased so that a second output with this time is not matched with the same input again. An
    // input that no output matches stays in the map.
    mPending.erase(found);
    // Input number 4 coming out with number 6 covers 2 drops. The comparison comes first because
    // the numbers are unsigned and a negative difference would wrap.
    if (sample.sequenceNumber() > input.sequenceNumber)
        mSummary.dropsCovered += static_cast<int64_t>(sample.sequenceNumber() - input.sequenceNumber);
    // An input of 1/30 s that comes out lasting 3/30 s adds one stretched frame and about 0.067 s.
    if (timing->duration.isNumeric() && input.duration.isNumeric() &&
        MediaTimeCompare(timing->duration, input.duration) > 0) {
        ++mSummary.stretchedFrames;
        mSummary.stretchedSeconds += MediaTimeGetSeconds(MediaTimeSubtract(timing->duration, input.duration));
    }
}

void RunStatistics::recordWatermark(int32_t frameDropValue) {
    std::lock_guard lock(mMutex);
    ++mSummary.watermarkNotifications;
    // -1 stands for the level above every watermark, the highest of all.
    const auto rank = [](int32_t value) { return value < 0 ? INT64_MAX : static_cast<int64_t>(value); };
    // A -1 after a 3 replaces it, and no later value can replace the -1, since the comparison is
    // strict.
    if (!mSummary.highestFrameDropValue || rank(frameDropValue) > rank(*mSummary.highestFrameDropValue))
        mSummary.highestFrameDropValue = frameDropValue;
}

void RunStatistics::recordMonitor(size_t unitIndex, const Dictionary& data) {
    std::lock_guard lock(mMutex);
    // The vector is sized once, in the constructor; a report for a unit beyond it is ignored.
    if (unitIndex >= mSummary.monitor.size()) return;
    UnitMonitorSummary& unit = mSummary.monitor[unitIndex];
    ++unit.reports;
    if (const auto* render = data.getAs<Number>("render"))
        unit.renderIntervalMilliseconds = render->doubleValue();
    if (const auto* input = data.getAs<Number>("input"))
        unit.largestInputQueue = std::max(unit.largestInputQueue, input->int64Value());
    if (const auto* output = data.getAs<Number>("output"))
        unit.largestOutputQueue = std::max(unit.largestOutputQueue, output->int64Value());
}

RunSummary RunStatistics::summary() const {
    std::lock_guard lock(mMutex);
    RunSummary summary = mSummary;
    // With 10 in, 6 out and 7 as the last output number, 2 frames were dropped and 2 are
    // unfinished. droppedLocked is called because droppedSoFar would lock the non-recursive mutex
    // a second time.
    summary.unfinished = std::max<int64_t>(0, summary.framesIn - summary.framesOut - droppedLocked());
    return summary;
}

int64_t RunStatistics::framesIn() const {
    std::lock_guard lock(mMutex);
    return mSummary.framesIn;
}

int64_t RunStatistics::framesOut() const {
    std::lock_guard lock(mMutex);
    return mSummary.framesOut;
}

double RunStatistics::outputSeconds() const {
    std::lock_guard lock(mMutex);
    return mSummary.outputSeconds();
}

int64_t RunStatistics::droppedSoFar() const {
    std::lock_guard lock(mMutex);
    return droppedLocked();
}

int64_t RunStatistics::droppedLocked() const {
    // Before the first output nothing counts as dropped, so summary() reports the inputs so far as
    // unfinished.
    if (!mLastOutputSequenceNumber) return 0;
    // Numbers are taken to start at 0: a last number of 7 stands for 8 frames up to there, so with
    // 6 out, 2 were skipped.
    const auto skipped = static_cast<int64_t>(*mLastOutputSequenceNumber) + 1 - mSummary.framesOut;
    return skipped > 0 ? skipped : 0;
}

std::string RunStatistics::discontinuityName(uint32_t bit) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%" PRIx32, bit);
    const char* name = nullptr;
    switch (bit) {
    case Unit::kDiscontinuityFlag_ProcessingError:
        name = "processing error";
        break;
    case Unit::kDiscontinuityFlag_SampleWithoutData:
        name = "sample without data";
        break;
    case Unit::kDiscontinuityFlag_FramesMissing:
        name = "frames missing";
        break;
    case Unit::kDiscontinuityFlag_FormatChanged:
        name = "format changed";
        break;
    default:
        return std::string("flag ") + hex;
    }
    return std::string(name) + " (" + hex + ")";
}

std::vector<std::string> RunStatistics::formatSummary(const RunSummary& summary, double elapsedSeconds,
                                                      bool unitFigures) {
    std::vector<std::string> lines;
    std::string frames =
        "frames: " + std::to_string(summary.framesIn) + " in, " + std::to_string(summary.framesOut) + " out";
    if (summary.dropped() > 0) {
        frames += ", " + std::to_string(summary.dropped()) + " dropped";
        // Introduces the first detail and becomes a comma for the second, as in "5 dropped: 2
        // frames held 0.100 s longer in their place, 1 not covered".
        const char* separator = ": ";
        if (summary.stretchedFrames > 0) {
            frames += separator + std::to_string(summary.stretchedFrames) +
                      (summary.stretchedFrames == 1 ? " frame" : " frames") + " held " +
                      format("%.3f", summary.stretchedSeconds) + " s longer in their place";
            separator = ", ";
        }
        if (const int64_t uncovered = summary.dropped() - summary.dropsCovered; uncovered > 0)
            frames += separator + std::to_string(uncovered) + " not covered";
    }
    if (summary.unfinished > 0)
        frames += "; " + std::to_string(summary.unfinished) + " not finished when the run ended";
    lines.push_back(frames);

    // Guards the divisions below. 10 s of video in 4 s gives "speed 2.5x".
    if (elapsedSeconds > 0.0) {
        std::string time = "time: " + format("%.2f", elapsedSeconds) + " s";
        const double media = summary.outputSeconds();
        if (media > 0.0) time += " for " + format("%.3f", media) + " s of video";
        time += ", " + format("%.1f", static_cast<double>(summary.framesOut) / elapsedSeconds) + " frames/s";
        if (media > 0.0) time += ", speed " + format("%.3g", media / elapsedSeconds) + "x";
        lines.push_back(time);
    }
    if (!unitFigures) return lines;

    std::string flags = "discontinuities: ";
    if (summary.discontinuities.empty()) flags += "none";
    bool first = true;
    for (const auto& [bit, count] : summary.discontinuities) {
        flags += (first ? "" : ", ") + discontinuityName(bit) + " x" + std::to_string(count);
        first = false;
    }
    lines.push_back(flags);

    std::string watermark = "watermark notifications: " + std::to_string(summary.watermarkNotifications);
    if (summary.highestFrameDropValue) {
        const int32_t value = *summary.highestFrameDropValue;
        watermark +=
            " (highest frame-drop value " + (value < 0 ? std::string("max") : std::to_string(value)) + ")";
    }
    lines.push_back(watermark);

    std::string monitor = "render interval (monitor data):";
    bool any = false;
    for (size_t unit = 0; unit < summary.monitor.size(); ++unit) {
        const UnitMonitorSummary& data = summary.monitor[unit];
        if (data.reports == 0) continue;
        // Units are numbered from 1 here, and skipping those without reports does not shift the
        // numbers of the rest.
        monitor += std::string(any ? "," : "") + " unit " + std::to_string(unit + 1) + " " +
                   format("%.2f", data.renderIntervalMilliseconds) + " ms";
        if (data.largestInputQueue > 0 || data.largestOutputQueue > 0)
            monitor += " (queues up to " + std::to_string(data.largestInputQueue) + " in, " +
                       std::to_string(data.largestOutputQueue) + " out)";
        any = true;
    }
    if (!any) monitor += " none received";
    lines.push_back(monitor);
    return lines;
}

} // namespace Zelt::Tessel
