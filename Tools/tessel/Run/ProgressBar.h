#pragma once
// One line of progress on the terminal, redrawn in place at most ten times a second: a bar when
// the number of frames is known, the frames in and out, the rate and the drops. Silent when
// standard error is not a terminal.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace Zelt::Tessel {

class ProgressBar {
public:
    // `enabled` false (or standard error not a terminal) makes every call do nothing.
    ProgressBar(bool enabled, std::optional<int64_t> expectedFrames);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(int64_t framesIn, int64_t framesOut, int64_t dropped);
    // Clears the line.
    void finish();

private:
    bool mEnabled;
    std::optional<int64_t> mExpected;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastDraw;
    bool mDrawn = false;
};

} // namespace Zelt::Tessel
