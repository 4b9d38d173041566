#pragma once
// Ref<T>: the one handle through which C++ code holds a platform object. It is move-only, and
// taking over an existing reference (adopt) is spelt differently from adding one (retain), so the
// ownership of every reference is visible where it is made.

#include "Platform/Core/Object.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Zelt::Platform {

template <class T>
class Ref {
public:
    constexpr Ref() noexcept = default;
    constexpr Ref(std::nullptr_t) noexcept {}

    // Takes over a reference the caller already owns (the result of a create or copy).
    [[nodiscard]] static Ref adopt(T* object) noexcept { return Ref(object); }
    // Adds a reference to a borrowed object.
    [[nodiscard]] static Ref retain(T* object) noexcept {
        if (object) object->retain();
        return Ref(object);
    }

    Ref(Ref&& other) noexcept : mObject(std::exchange(other.mObject, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& other) noexcept : mObject(other.detach()) {}

    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) reset(std::exchange(other.mObject, nullptr));
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref& operator=(Ref<U>&& other) noexcept {
        reset(other.detach());
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    ~Ref() { reset(); }

    T* get() const noexcept { return mObject; }
    T* operator->() const noexcept { return mObject; }
    T& operator*() const noexcept { return *mObject; }
    explicit operator bool() const noexcept { return mObject != nullptr; }

    // Hands the reference to the caller, who now owns it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(mObject, nullptr); }
    // A second handle with a reference of its own.
    [[nodiscard]] Ref share() const noexcept { return retain(mObject); }

    void reset() noexcept { reset(nullptr); }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.mObject == b.mObject; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.mObject == nullptr; }

private:
    explicit Ref(T* object) noexcept : mObject(object) {}
    void reset(T* object) noexcept {
        T* old = std::exchange(mObject, object);
        if (old) old->release();
    }

    T* mObject = nullptr;
};

template <class T>
[[nodiscard]] Ref<T> adopt(T* object) noexcept {
    return Ref<T>::adopt(object);
}
template <class T>
[[nodiscard]] Ref<T> retain(T* object) noexcept {
    return Ref<T>::retain(object);
}
template <class T, class... Args>
[[nodiscard]] Ref<T> makeRef(Args&&... args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace Zelt::Platform
