#pragma once
// A few threads that work on horizontal bands of one picture together: run(bands, work) calls
// work(band) for every band in [0, bands), spread over the threads and the caller, and returns
// when all are done. The threads wait between pictures and end with the object.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Zelt::Tessel {

class BandWorkers {
public:
    // `threads` helpers besides the caller; 0 runs every band on the caller.
    explicit BandWorkers(size_t threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Rethrows the first exception a band threw, after every band is done.
    void run(size_t bands, const std::function<void(size_t band)>& work);
    size_t threads() const noexcept { return mThreads.size(); }

private:
    void serve();
    // Takes bands until none is left; on the caller and the helpers alike.
    void takeBands(std::unique_lock<std::mutex>& lock);

    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mDone;
    const std::function<void(size_t)>* mWork = nullptr;
    size_t mBands = 0;
    size_t mNextBand = 0;
    size_t mBandsDone = 0;
    uint64_t mGeneration = 0;
    bool mStopping = false;
    std::exception_ptr mFailure;
    std::vector<std::thread> mThreads;
};

// Helpers for repacking a picture of `height` rows: one per 540 rows, at most 3 (a 1080p picture
// gets 2 and the caller), so that the stage keeps up with the unit and leaves it the other cores.
size_t bandHelpersFor(int32_t height) noexcept;

// The first row and row count of `bands` bands covering `height` rows, each starting on a
// multiple of `alignment`.
std::vector<std::pair<int32_t, int32_t>> bandRows(int32_t height, size_t bands, int32_t alignment);

} // namespace Zelt::Tessel
