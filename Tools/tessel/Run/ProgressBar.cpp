/*
 * Keeps one status line on standard error up to date by overwriting it in place. Callers pass
 * running totals to update, which throttles drawing and has formatLine build the text from them
 * and the time since construction. finish erases the line, and the destructor calls it too, so no
 * stale line stays behind when a run ends by an exception.
 */
#include "Tools/tessel/Run/ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace Zelt::Tessel {

// Off when standard error is not a terminal, so redirected logs get no control sequences.
ProgressBar::ProgressBar(bool enabled, std::optional<int64_t> expectedFrames)
    : mEnabled(enabled && isatty(STDERR_FILENO)), mExpected(expectedFrames),
      mStart(std::chrono::steady_clock::now()), mLastDraw(mStart) {}

ProgressBar::~ProgressBar() {
    finish();
}

std::string ProgressBar::formatClock(double seconds) {
    // Rounding a NaN or infinity to an integer has no defined result, so such values show as zero.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounding comes before splitting so that carries work: 59.999 s becomes 6000 hundredths and
    // prints 00:01:00.00, not 60 seconds.
    const auto hundredths = static_cast<long long>(std::llround(seconds * 100.0));
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", hundredths / 360000,
                  hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
    return text;
}

std::string ProgressBar::formatLine(const ProgressState& state, std::optional<int64_t> expectedFrames) {
    const double elapsed = state.elapsedSeconds;
    const double rate = elapsed > 0 ? static_cast<double>(state.framesOut) / elapsed : 0.0;
    char text[160];
    // Below ten frames a second a decimal tells more; above it, whole frames as such tools print.
    std::snprintf(text, sizeof text, "frame=%5lld fps=%*.*f time=%s", static_cast<long long>(state.framesOut),
                  rate < 10 ? 4 : 3, rate < 10 ? 1 : 0, rate, formatClock(state.outputSeconds).c_str());
    std::string line = text;
    if (elapsed > 0 && state.outputSeconds > 0) {
        std::snprintf(text, sizeof text, " speed=%.3gx", state.outputSeconds / elapsed);
        line += text;
    } else {
        line += " speed=N/A";
    }
    if (state.dropped > 0) line += " drop=" + std::to_string(state.dropped);
    if (expectedFrames && *expectedFrames > 0 && state.framesIn > 0 && elapsed > 0) {
        // Frames still to be read at the pace the input has been read so far.
        const auto remaining = static_cast<double>(std::max<int64_t>(*expectedFrames - state.framesIn, 0));
        // With 100 frames expected and 40 read in 8 s, 60 * 8 / 40 gives 12 s; the cut to 8
        // characters drops the hundredths.
        line += " ETA " + formatClock(remaining * elapsed / static_cast<double>(state.framesIn)).substr(0, 8);
    }
    return line;
}

void ProgressBar::update(int64_t framesIn, int64_t framesOut, int64_t dropped, double outputSeconds) {
    if (!mEnabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once; later ones at most every 100 ms.
    if (mDrawn && now - mLastDraw < std::chrono::milliseconds(100)) return;
    mLastDraw = now;
    mDrawn = true;
    const ProgressState state{framesIn, framesOut, dropped, outputSeconds,
                              std::chrono::duration<double>(now - mStart).count()};
    // The trailing sequence clears what a longer earlier line left behind.
    const std::string line = "\r" + formatLine(state, mExpected) + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!mEnabled || !mDrawn) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    // Makes a repeated call harmless and lets a later update draw immediately.
    mDrawn = false;
}

} // namespace Zelt::Tessel
