/*
 * Counts references and live objects. Each TypeInfo links itself into a process-wide list when it
 * is constructed, the constructor and destructor of Object move its counter, and LiveObjects walks
 * the list to report. Nothing is unlinked again, so readers need no lock.
 */
#include "Platform/Core/Object.h"

#include <cassert>
#include <cstring>

namespace Zelt::Platform {
namespace {

// Registry of every TypeInfo, a lock-free push-only list.
std::atomic<const TypeInfo*>& registryHead() noexcept {
    static std::atomic<const TypeInfo*> head{nullptr};
    return head;
}

} // namespace

TypeInfo::TypeInfo(const char* name) noexcept : mName(name) {
    auto& head = registryHead();
    const TypeInfo* expected = head.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads expected, so the link is set anew on each try. Release order
        // publishes it to the acquiring readers.
        mNext = expected;
    } while (!head.compare_exchange_weak(expected, this, std::memory_order_release, std::memory_order_relaxed));
}

int64_t LiveObjects::count(const char* typeName) noexcept {
    for (const TypeInfo* t = registryHead().load(std::memory_order_acquire); t; t = t->mNext)
        if (std::strcmp(t->name(), typeName) == 0) return t->liveCount();
    return 0;
}

int64_t LiveObjects::total() noexcept {
    int64_t sum = 0;
    for (const TypeInfo* t = registryHead().load(std::memory_order_acquire); t; t = t->mNext)
        sum += t->liveCount();
    return sum;
}

std::map<std::string, int64_t> LiveObjects::snapshot() {
    std::map<std::string, int64_t> result;
    // Types that share a name are summed here, whereas count() stops at the first match.
    for (const TypeInfo* t = registryHead().load(std::memory_order_acquire); t; t = t->mNext)
        result[t->name()] += t->liveCount();
    return result;
}

Object::Object(const TypeInfo& type) noexcept : mType(&type) {
    const_cast<TypeInfo&>(type).mLive.fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() { const_cast<TypeInfo*>(mType)->mLive.fetch_sub(1, std::memory_order_relaxed); }

void Object::release() const noexcept {
    // acq_rel lets the thread that drops the last reference see the other threads' writes before
    // it destroys the object.
    const int32_t before = mRetainCount.fetch_sub(1, std::memory_order_acq_rel);
    assert(before > 0 && "released more often than retained");
    if (before == 1) lastReferenceReleased();
}

void Object::lastReferenceReleased() const noexcept { delete this; }

} // namespace Zelt::Platform
