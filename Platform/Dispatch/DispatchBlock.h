#pragma once
// DispatchBlock: the unit of work a queue runs. A move-only callable, so a block can own what it
// captures (a Ref, a unique_ptr) and give it back as soon as it has run. Small callables live
// inside the block itself; only larger ones cost an allocation.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace Zelt::Platform {

namespace Detail {
template <class T>
inline constexpr bool kIsStdFunction = false;
template <class Signature>
inline constexpr bool kIsStdFunction<std::function<Signature>> = true;
} // namespace Detail

class DispatchBlock {
public:
    DispatchBlock() noexcept = default;
    DispatchBlock(std::nullptr_t) noexcept {}

    template <
        class F, class Callable = std::decay_t<F>,
        class = std::enable_if_t<!std::is_same_v<Callable, DispatchBlock> && std::is_invocable_v<Callable&>>>
    DispatchBlock(F&& function) {
        if constexpr (std::is_pointer_v<Callable> || Detail::kIsStdFunction<Callable>) {
            if (!function) return; // a null function makes an empty block
        }
        if constexpr (fitsInline<Callable>()) {
            ::new (static_cast<void*>(mStorage)) Callable(std::forward<F>(function));
            mOps = &kInlineOps<Callable>;
        } else {
            Callable* heap = new Callable(std::forward<F>(function));
            ::new (static_cast<void*>(mStorage)) Callable*(heap);
            mOps = &kHeapOps<Callable>;
        }
    }

    DispatchBlock(DispatchBlock&& other) noexcept { takeFrom(other); }
    DispatchBlock& operator=(DispatchBlock&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    DispatchBlock(const DispatchBlock&) = delete;
    DispatchBlock& operator=(const DispatchBlock&) = delete;
    ~DispatchBlock() { reset(); }

    explicit operator bool() const noexcept { return mOps != nullptr; }

    // Runs the callable; an empty block does nothing. Exceptions reach the caller.
    void operator()() {
        if (mOps) mOps->invoke(mStorage);
    }

    // Destroys the callable and everything it captured.
    void reset() noexcept {
        if (const Ops* ops = std::exchange(mOps, nullptr)) ops->destroy(mStorage);
    }

private:
    static constexpr size_t kInlineSize = 48;

    struct Ops {
        void (*invoke)(void* storage);
        // Move-constructs the callable at `to` from `from` and destroys the one at `from`.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <class C>
    static constexpr bool fitsInline() noexcept {
        return sizeof(C) <= kInlineSize && alignof(C) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<C>;
    }

    template <class C>
    static constexpr Ops kInlineOps = {
        [](void* storage) { (*std::launder(static_cast<C*>(storage)))(); },
        [](void* from, void* to) noexcept {
            C* source = std::launder(static_cast<C*>(from));
            ::new (to) C(std::move(*source));
            source->~C();
        },
        [](void* storage) noexcept { std::launder(static_cast<C*>(storage))->~C(); },
    };

    template <class C>
    static constexpr Ops kHeapOps = {
        [](void* storage) { (**std::launder(static_cast<C**>(storage)))(); },
        [](void* from, void* to) noexcept { ::new (to) C*(*std::launder(static_cast<C**>(from))); },
        [](void* storage) noexcept { delete *std::launder(static_cast<C**>(storage)); },
    };

    void takeFrom(DispatchBlock& other) noexcept {
        if (other.mOps) {
            other.mOps->relocate(other.mStorage, mStorage);
            mOps = std::exchange(other.mOps, nullptr);
        }
    }

    alignas(std::max_align_t) unsigned char mStorage[kInlineSize];
    const Ops* mOps = nullptr;
};

} // namespace Zelt::Platform
