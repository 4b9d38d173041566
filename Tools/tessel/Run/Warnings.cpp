/*
 * Prints warnings to standard error while a process-wide atomic flag, on at the start, allows it;
 * any thread may set or read the flag.
 */
#include "Tools/tessel/Run/Warnings.h"

#include <atomic>
#include <cstdio>

namespace Zelt::Tessel {

namespace {

std::atomic<bool> sShown{true};

} // namespace

void setWarningsShown(bool shown) noexcept {
    sShown.store(shown);
}

bool warningsShown() noexcept {
    return sShown.load();
}

void printWarning(const std::string& text) {
    if (sShown.load()) std::fprintf(stderr, "tessel: warning: %s\n", text.c_str());
}

} // namespace Zelt::Tessel
