#pragma once
// The allocator that creation calls take. It is a plain C record so that it can cross the bundle's
// entry point; a null allocator means the default one.

#include <cstddef>

namespace Zelt::Platform {

struct Allocator {
    void* (*allocate)(const Allocator* allocator, size_t size);
    void (*deallocate)(const Allocator* allocator, void* block);
    void* context;

    static const Allocator* getDefault() noexcept;
    // Resolves null to the default allocator.
    static const Allocator* resolve(const Allocator* allocator) noexcept {
        return allocator ? allocator : getDefault();
    }
};

} // namespace Zelt::Platform
