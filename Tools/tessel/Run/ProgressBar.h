#pragma once
// One line of progress on the terminal in the manner of a media tool's stats line, redrawn in
// place at most ten times a second: "frame=  120 fps= 30 time=00:00:04.00 speed=1.00x drop=3
// ETA 00:00:02". Silent when standard error is not a terminal, so that logs and pipes get no
// carriage-return clutter.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace Zelt::Tessel {

struct ProgressState {
    int64_t framesIn = 0;
    int64_t framesOut = 0;
    int64_t dropped = 0;
    // Media time the output has reached.
    double outputSeconds = 0.0;
    // Wall time since the run started.
    double elapsedSeconds = 0.0;
};

class ProgressBar {
public:
    // `enabled` false (or standard error not a terminal) makes every call do nothing.
    ProgressBar(bool enabled, std::optional<int64_t> expectedFrames);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(int64_t framesIn, int64_t framesOut, int64_t dropped, double outputSeconds);
    // Clears the line.
    void finish();

    // The text of the line, without the carriage return: the ETA only when the number of frames
    // is known and some have been read, the drops only when there are any.
    static std::string formatLine(const ProgressState& state, std::optional<int64_t> expectedFrames);
    // "00:01:02.50" (hundredths of a second).
    static std::string formatClock(double seconds);

private:
    bool mEnabled;
    std::optional<int64_t> mExpected;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastDraw;
    bool mDrawn = false;
};

} // namespace Zelt::Tessel
