#pragma once
// A queue between two stage threads that holds at most `capacity` values: the producer waits
// while it is full, the consumer while it is empty. The producer closes it after its last value;
// either side cancels it to stop the other at once (the values still held are dropped).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace Zelt::Tessel {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : mCapacity(capacity < 1 ? 1 : capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room; false (and the value dropped) once the queue is cancelled or closed.
    bool push(T value) {
        std::unique_lock lock(mMutex);
        mRoom.wait(lock, [&] { return mCancelled || mClosed || mValues.size() < mCapacity; });
        if (mCancelled || mClosed) return false;
        mValues.push_back(std::move(value));
        mReady.notify_one();
        return true;
    }
    // Waits for a value; none once the queue is closed and empty, or cancelled.
    std::optional<T> pop() {
        std::unique_lock lock(mMutex);
        mReady.wait(lock, [&] { return mCancelled || mClosed || !mValues.empty(); });
        return takeLocked();
    }
    // A value if one is held now; never waits.
    std::optional<T> tryPop() {
        std::lock_guard lock(mMutex);
        return takeLocked();
    }
    // The producer's end: the consumer takes what is held, then sees the end.
    void close() {
        std::lock_guard lock(mMutex);
        mClosed = true;
        mReady.notify_all();
        mRoom.notify_all();
    }
    void cancel() {
        std::lock_guard lock(mMutex);
        mCancelled = true;
        mValues.clear();
        mReady.notify_all();
        mRoom.notify_all();
    }
    bool cancelled() const {
        std::lock_guard lock(mMutex);
        return mCancelled;
    }
    // Closed and emptied, or cancelled: nothing more will come out.
    bool finished() const {
        std::lock_guard lock(mMutex);
        return mCancelled || (mClosed && mValues.empty());
    }
    size_t capacity() const noexcept { return mCapacity; }
    size_t size() const {
        std::lock_guard lock(mMutex);
        return mValues.size();
    }

private:
    std::optional<T> takeLocked() {
        if (mCancelled || mValues.empty()) return std::nullopt;
        std::optional<T> value(std::move(mValues.front()));
        mValues.pop_front();
        mRoom.notify_one();
        return value;
    }

    const size_t mCapacity;
    mutable std::mutex mMutex;
    std::condition_variable mReady;
    std::condition_variable mRoom;
    std::deque<T> mValues;
    bool mClosed = false;
    bool mCancelled = false;
};

} // namespace Zelt::Tessel
