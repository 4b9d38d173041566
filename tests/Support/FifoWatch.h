#pragma once
// A FIFO made in a test's folder, watched for a reader that waits on it. A file reader that opens
// a FIFO as if it were a file blocks in open() until a writer comes; the watch plays that writer
// once the call under test has taken longer than its patience, so that a blocking reader ends (it
// reads end of file) and the test fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace Zelt::Test {

class FifoWatch {
public:
    explicit FifoWatch(std::filesystem::path path,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
    ~FifoWatch();
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // The call under test has returned; the watch stops and tells whether it had to unblock it.
    bool readerWaited();

private:
    void watch(std::chrono::milliseconds patience);

    std::filesystem::path mPath;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
    bool mReaderWaited = false;
    std::thread mThread;
};

} // namespace Zelt::Test
