#pragma once
// The unit's locks: HamuMutex, a named non-recursive mutex that knows its owner so that a scoped
// lock taken again by the holder neither blocks nor releases early, and Mutex, a reentrant mutex
// whose lock reports a status. HamuMutex throws HamuException when a POSIX call fails.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace Zelt::Utility {

// Thrown by value; carries the error number of the failing POSIX call.
class HamuException {
public:
    explicit HamuException(int32_t error) noexcept : mError(error) {}
    int32_t mError;
};

class HamuMutex {
public:
    // `name` is kept, not copied: pass a literal.
    explicit HamuMutex(const char* name);
    virtual ~HamuMutex();
    HamuMutex(const HamuMutex&) = delete;
    HamuMutex& operator=(const HamuMutex&) = delete;

    // True when this call took the lock; false at once when the caller already holds it.
    virtual bool Lock();
    // Releases the lock entirely when the caller holds it; ignored otherwise.
    virtual void Unlock();
    // Whether the caller holds the lock now, without waiting; tookLock says whether this call took it.
    virtual bool Try(bool& tookLock);
    virtual bool IsFree();
    virtual bool IsOwnedByCurrentThread();

    const char* Name() const noexcept { return mName; }

    // Scoped lock: unlocks at the end only what its own Lock took, so nesting is harmless.
    class Locker {
    public:
        explicit Locker(HamuMutex& mutex) : mMutex(mutex), mNeedsUnlock(mutex.Lock()) {}
        ~Locker();
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

        bool TookLock() const noexcept { return mNeedsUnlock; }

    private:
        HamuMutex& mMutex;
        bool mNeedsUnlock;
    };

private:
    const char* mName;
    // Written only by the holder (set after acquiring, cleared before releasing); read by anyone.
    std::atomic<std::thread::id> mOwner;
    pthread_mutex_t mMutex;
};

class Mutex {
public:
    // A failure to create the platform mutex is fatal.
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // 0 when acquired; the holder may lock again, each lock matched by one unlock.
    int32_t Lock() noexcept;
    // Like Lock, without waiting: EBUSY while another thread holds the mutex.
    int32_t TryLock() noexcept;
    // Releases one level; nonzero when the caller held none.
    int32_t Unlock() noexcept;

    // Scoped lock that unlocks only when its lock succeeded; Unlock() releases early, and the
    // destructor then leaves the mutex alone.
    class Locker {
    public:
        explicit Locker(Mutex& mutex) noexcept : mMutex(mutex), mLocked(mutex.Lock() == 0) {}
        ~Locker() {
            if (mLocked) mMutex.Unlock();
        }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

        bool IsLocked() const noexcept { return mLocked; }
        void Unlock() noexcept {
            if (mLocked) mMutex.Unlock();
            mLocked = false;
        }

    private:
        Mutex& mMutex;
        bool mLocked;
    };

    // Tests: the next constructions behave as if the platform returned no mutex.
    static void SetCreateFailureForTesting(bool fail) noexcept;

private:
    pthread_mutex_t* mMutex;
};

} // namespace Zelt::Utility
