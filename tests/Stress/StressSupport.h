#pragma once
// Helpers of the stress tests: counts scaled to the build (sanitizers run them smaller), a
// watchdog that turns a deadlock into a failure with a message instead of a hang, frames of a
// steady 30000/1001 timeline, and the accounting of an output stream against its inputs.

#include "Platform/Media/SampleBuffer.h"
#include "tests/Support/UnitHarness.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zelt::Test {

// 1 in an optimised build, smaller under the sanitizers; ZELT_STRESS_SCALE (a positive number)
// overrides it.
double StressScale();
// `count` scaled, at least `minimum`.
int Scaled(int count, int minimum = 1);

// Aborts the test program, naming what hung, when it is not disarmed within `limit`.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mDisarmed = false;
    std::thread mThread;
};

// Frame i of the test timeline: sequence number i, presentation time i x 1001 / 30000, duration
// 1001 / 30000, a small 'BGRA' picture.
inline constexpr int64_t kFrameDuration = 1001;
inline constexpr int32_t kTimescale = 30000;
Platform::Ref<Platform::SampleBuffer> StressFrame(uint64_t index, int32_t width = 32, int32_t height = 24);

// What became of the inputs 0 .. inputs-1, read from the outputs in the order they came out. An
// output covers its own frame and the frames stretched into its duration; a run of inputs that no
// output covers is a gap, and must be flagged (0x1 or 0x40) on the output that follows it.
struct StreamAccount {
    size_t outputs = 0;
    uint64_t stretched = 0;     // dropped frames covered by a longer duration
    uint64_t flaggedLost = 0;   // frames in gaps the next output flags
    uint64_t leadingLost = 0;   // frames before the first output, which nothing is checked against
    uint64_t unflaggedLost = 0; // frames in later gaps that nothing flags (a fault)
    uint64_t misplaced = 0;     // outputs whose time or duration does not match their frames
    uint64_t tail = 0;          // inputs after the last output
    std::string firstProblem;   // a description of the first fault seen
    uint64_t covered() const { return outputs + stretched; }
    uint64_t lost() const { return leadingLost + flaggedLost + unflaggedLost; }
};
StreamAccount AccountFor(const std::vector<Platform::Ref<Platform::SampleBuffer>>& outputs, uint64_t inputs);
// One line on standard output with the figures, for the record of a run.
void PrintAccount(const char* what, uint64_t inputs, const StreamAccount& account);

// Renders without new input until an output comes or `limit` passes (null then).
Platform::Ref<Platform::SampleBuffer> RenderUntilOutput(UnitHarness& harness, std::chrono::seconds limit);

// After the harness's end of input: renders until the unit reports the end of its stream with
// nothing more to hand out, or `limit` passes; the outputs are appended. False when the limit
// passed.
bool Drain(UnitHarness& harness, std::vector<Platform::Ref<Platform::SampleBuffer>>& outputs,
           std::chrono::seconds limit);

} // namespace Zelt::Test
