/*
 * Implements two locks over POSIX mutexes. HamuMutex pairs a default mutex with an atomic owner
 * id, which lets it recognize the holder without touching the mutex and answer a repeated Lock
 * with false. Mutex leaves reentrancy to a recursive platform mutex and passes the POSIX status
 * back to the caller.
 */
#include "Utility/Zelt_Synchronization.h"

#include "Utility/Zelt_FatalAssert.h"

#include <cerrno>
#include <cstddef>
#include <new>

namespace Zelt::Utility {

namespace {

std::atomic<bool> gFailMutexCreation{false};

// A recursive POSIX mutex on the heap; null when the platform cannot make one.
pthread_mutex_t* CreateRecursiveMutex() noexcept {
    if (gFailMutexCreation.load(std::memory_order_relaxed)) return nullptr;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return nullptr;
    pthread_mutex_t* mutex = nullptr;
    // Each failure from here on leaves mutex null, and the attributes are still destroyed on the
    // way out.
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0) {
        mutex = new (std::nothrow) pthread_mutex_t;
        if (mutex && pthread_mutex_init(mutex, &attributes) != 0) {
            delete mutex;
            mutex = nullptr;
        }
    }
    pthread_mutexattr_destroy(&attributes);
    return mutex;
}

} // namespace

HamuMutex::HamuMutex(const char* name) : mName(name), mOwner(std::thread::id()) {
    if (const int error = pthread_mutex_init(&mMutex, nullptr)) throw HamuException(error);
}

HamuMutex::~HamuMutex() {
    pthread_mutex_destroy(&mMutex);
}

bool HamuMutex::Lock() {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so a match proves that it holds the lock; locking
    // the default mutex again would not be valid.
    if (mOwner.load(std::memory_order_acquire) == self) return false;
    if (const int error = pthread_mutex_lock(&mMutex)) throw HamuException(error);
    mOwner.store(self, std::memory_order_release);
    return true;
}

void HamuMutex::Unlock() {
    if (mOwner.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
    // The owner is cleared while the mutex is still held. After the unlock another thread could
    // already have stored its id, and this store would erase it.
    mOwner.store(std::thread::id(), std::memory_order_release);
    if (const int error = pthread_mutex_unlock(&mMutex)) throw HamuException(error);
}

bool HamuMutex::Try(bool& tookLock) {
    tookLock = false;
    const std::thread::id self = std::this_thread::get_id();
    if (mOwner.load(std::memory_order_acquire) == self) return true;
    const int error = pthread_mutex_trylock(&mMutex);
    // Busy is an ordinary answer, not an error: the result is false and tookLock stays false.
    if (error == EBUSY) return false;
    if (error) throw HamuException(error);
    mOwner.store(self, std::memory_order_release);
    tookLock = true;
    return true;
}

bool HamuMutex::IsFree() {
    // The answer can be outdated as soon as it is returned, since another thread may take the
    // lock.
    return mOwner.load(std::memory_order_acquire) == std::thread::id();
}

bool HamuMutex::IsOwnedByCurrentThread() {
    return mOwner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

HamuMutex::Locker::~Locker() {
    if (!mNeedsUnlock) return;
    // Releasing a default mutex that this thread holds does not fail; should it ever, a destructor
    // has nobody to tell, and throwing from here would end the process during unwinding.
    try {
        mMutex.Unlock();
    } catch (const HamuException&) {
    }
}

void Mutex::SetCreateFailureForTesting(bool fail) noexcept {
    gFailMutexCreation.store(fail, std::memory_order_relaxed);
}

Mutex::Mutex() : mMutex(CreateRecursiveMutex()) {
    // Aborting here lets the other methods use mMutex without a null check.
    ZELT_FATAL_ASSERT(NULL != mMutex, "Mutex", "Utility/Zelt_Synchronization");
}

Mutex::~Mutex() {
    pthread_mutex_destroy(mMutex);
    delete mMutex;
}

int32_t Mutex::Lock() noexcept {
    return pthread_mutex_lock(mMutex);
}

int32_t Mutex::TryLock() noexcept {
    return pthread_mutex_trylock(mMutex);
}

int32_t Mutex::Unlock() noexcept {
    return pthread_mutex_unlock(mMutex);
}

} // namespace Zelt::Utility
