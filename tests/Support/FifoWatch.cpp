#include "tests/Support/FifoWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace Zelt::Test {

FifoWatch::FifoWatch(std::filesystem::path path, std::chrono::milliseconds patience)
    : mPath(std::move(path)) {
    if (::mkfifo(mPath.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO at " + mPath.string());
    mThread = std::thread([this, patience] { watch(patience); });
}

FifoWatch::~FifoWatch() {
    readerWaited();
}

bool FifoWatch::readerWaited() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDone = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) mThread.join();
    return mReaderWaited;
}

void FifoWatch::watch(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mChanged.wait_for(lock, patience, [this] { return mDone; })) return;
    // Opening for writing without blocking succeeds only while a reader has the FIFO open: the
    // call under test is waiting in open() or read().
    while (!mDone) {
        const int fd = ::open(mPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            mReaderWaited = true;
            ::close(fd);
        }
        mChanged.wait_for(lock, std::chrono::milliseconds(20), [this] { return mDone; });
    }
}

} // namespace Zelt::Test
