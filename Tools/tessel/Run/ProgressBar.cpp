#include "Tools/tessel/Run/ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace Zelt::Tessel {

ProgressBar::ProgressBar(bool enabled, std::optional<int64_t> expectedFrames)
    : mEnabled(enabled && isatty(STDERR_FILENO)), mExpected(expectedFrames),
      mStart(std::chrono::steady_clock::now()), mLastDraw(mStart) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(int64_t framesIn, int64_t framesOut, int64_t dropped) {
    if (!mEnabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (mDrawn && now - mLastDraw < std::chrono::milliseconds(100)) return;
    mLastDraw = now;
    mDrawn = true;
    const double seconds = std::chrono::duration<double>(now - mStart).count();
    std::string line = "\r";
    if (mExpected && *mExpected > 0) {
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(std::clamp<int64_t>(framesIn * kWidth / *mExpected, 0, kWidth));
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(kWidth - filled), '.') + "] ";
    }
    char text[160];
    std::snprintf(text, sizeof text, "%lld in, %lld out, %.1f frames/s, %lld dropped",
                  static_cast<long long>(framesIn), static_cast<long long>(framesOut),
                  seconds > 0 ? static_cast<double>(framesOut) / seconds : 0.0,
                  static_cast<long long>(dropped));
    line += text;
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!mEnabled || !mDrawn) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    mDrawn = false;
}

} // namespace Zelt::Tessel
