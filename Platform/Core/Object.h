#pragma once
// The platform object model: every platform object is intrusively reference counted, carries the
// identity of its type, and is destroyed through one virtual destructor when its last reference
// goes. Each type keeps a live-object counter so that tests can prove nothing leaks or is freed
// twice.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Zelt::Platform {

// Identity and live-object counter of one object type. Instances are function-local statics
// (see ZELT_DEFINE_TYPE) and live for the whole process.
class TypeInfo {
public:
    explicit TypeInfo(const char* name) noexcept;
    TypeInfo(const TypeInfo&) = delete;
    TypeInfo& operator=(const TypeInfo&) = delete;

    const char* name() const noexcept { return mName; }
    int64_t liveCount() const noexcept { return mLive.load(std::memory_order_relaxed); }

private:
    friend class Object;
    friend struct LiveObjects;
    const char* mName;
    std::atomic<int64_t> mLive{0};
    const TypeInfo* mNext = nullptr; // registry link
};

// Live-object counters of every type that has been used in the process.
struct LiveObjects {
    static int64_t count(const char* typeName) noexcept;
    static int64_t total() noexcept;
    static std::map<std::string, int64_t> snapshot();
};

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const TypeInfo& type() const noexcept { return *mType; }

    void retain() const noexcept { mRetainCount.fetch_add(1, std::memory_order_relaxed); }
    // Gives up one reference; the last one destroys the object.
    void release() const noexcept;
    int32_t retainCount() const noexcept { return mRetainCount.load(std::memory_order_relaxed); }

    // Value equality for dictionary keys and comparisons; identity unless a type says otherwise.
    virtual bool isEqual(const Object& other) const noexcept { return this == &other; }
    virtual size_t hash() const noexcept { return reinterpret_cast<size_t>(this) >> 4; }

protected:
    explicit Object(const TypeInfo& type) noexcept;
    virtual ~Object();

    // Runs when the count has reached zero. The default deletes the object; a type that must act
    // before its members go (a host object's finalisation) overrides it.
    virtual void lastReferenceReleased() const noexcept;

private:
    const TypeInfo* mType;
    mutable std::atomic<int32_t> mRetainCount{1};
};

// Null-safe C-style helpers for code at the property boundary, where raw pointers cross.
inline Object* Retain(const Object* object) noexcept {
    if (object) object->retain();
    return const_cast<Object*>(object);
}
inline void Release(const Object* object) noexcept {
    if (object) object->release();
}
inline int32_t RetainCount(const Object* object) noexcept { return object ? object->retainCount() : 0; }

template <class T>
T* cast(Object* object) noexcept {
    return dynamic_cast<T*>(object);
}
template <class T>
const T* cast(const Object* object) noexcept {
    return dynamic_cast<const T*>(object);
}

} // namespace Zelt::Platform

// Declares the type identity of a platform class; ZELT_DEFINE_TYPE in its source file defines it.
#define ZELT_DECLARE_TYPE() static const ::Zelt::Platform::TypeInfo& staticType() noexcept
#define ZELT_DEFINE_TYPE(Class, Name)                                                                   \
    const ::Zelt::Platform::TypeInfo& Class::staticType() noexcept {                                    \
        static const ::Zelt::Platform::TypeInfo info(Name);                                             \
        return info;                                                                                    \
    }
