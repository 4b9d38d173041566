/*
 * Spreads the bands of one job over waiting threads and the caller. run publishes the job under
 * the mutex and raises the generation; the helpers wake, and all of them claim band numbers from a
 * shared counter until none is left. The lock is dropped while a band's work runs, so bands
 * proceed side by side. There is room for one job at a time, so calls to run on the same object
 * must not overlap.
 */
#include "Tools/tessel/Media/Convert/BandWorkers.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Zelt::Tessel {

BandWorkers::BandWorkers(size_t threads) {
    mThreads.reserve(threads);
    for (size_t index = 0; index < threads; ++index)
        mThreads.emplace_back([this] { serve(); });
}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    for (std::thread& thread : mThreads)
        thread.join();
}

void BandWorkers::takeBands(std::unique_lock<std::mutex>& lock) {
    while (mWork && mNextBand < mBands) {
        const size_t band = mNextBand++;
        // The reference stays valid without the lock, because run cannot return before this
        // claimed band has been counted as done.
        const std::function<void(size_t)>& work = *mWork;
        lock.unlock();
        std::exception_ptr failure;
        try {
            work(band);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !mFailure) mFailure = failure;
        // A band that threw counts as done too; otherwise run would wait for ever.
        if (++mBandsDone == mBands) mDone.notify_all();
    }
}

void BandWorkers::serve() {
    std::unique_lock lock(mMutex);
    // The last generation this thread has handled, which tells a new job from a spurious wake-up.
    // A helper that wakes after the job has ended finds mWork null and goes back to waiting.
    uint64_t seen = 0;
    for (;;) {
        mWake.wait(lock, [&] { return mStopping || mGeneration != seen; });
        if (mStopping) return;
        seen = mGeneration;
        takeBands(lock);
    }
}

void BandWorkers::run(size_t bands, const std::function<void(size_t)>& work) {
    if (bands == 0) return;
    if (mThreads.empty() || bands == 1) {
        std::exception_ptr failure;
        for (size_t band = 0; band < bands; ++band) {
            try {
                work(band);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return;
    }
    std::unique_lock lock(mMutex);
    mWork = &work;
    mBands = bands;
    mNextBand = 0;
    mBandsDone = 0;
    mFailure = nullptr;
    ++mGeneration;
    mWake.notify_all();
    takeBands(lock);
    mDone.wait(lock, [&] { return mBandsDone == mBands; });
    mWork = nullptr;
    std::exception_ptr failure = std::exchange(mFailure, nullptr);
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

size_t bandHelpersFor(int32_t height) noexcept {
    // The division drops the remainder: 1079 rows give 1 helper and 1080 give 2, while 2160 would
    // give 4 and is held to 3.
    return static_cast<size_t>(std::clamp<int32_t>(height / 540, 0, 3));
}

std::vector<std::pair<int32_t, int32_t>> bandRows(int32_t height, size_t bands, int32_t alignment) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    const int32_t units = (height + alignment - 1) / alignment;
    const auto count =
        static_cast<int32_t>(std::clamp<size_t>(bands, 1, static_cast<size_t>(std::max(units, 1))));
    int32_t first = 0;
    for (int32_t band = 0; band < count; ++band) {
        // Band ends are computed in whole alignment units, and the last band takes whatever
        // remains. Ten rows in 3 bands with alignment 2 are 5 units, so the bands end at rows 2, 6
        // and 10.
        const int32_t last =
            band + 1 == count ? height : std::min(height, (units * (band + 1) / count) * alignment);
        if (last > first) rows.emplace_back(first, last - first);
        first = last;
    }
    return rows;
}

} // namespace Zelt::Tessel
