/*
 * Supplies the default allocator, a thin layer over malloc and free.
 */
#include "Platform/Core/Allocator.h"

#include <cstdlib>

namespace Zelt::Platform {
namespace {
// malloc(0) may return null, which would look like failure.
void* heapAllocate(const Allocator*, size_t size) { return std::malloc(size ? size : 1); }
void heapDeallocate(const Allocator*, void* block) { std::free(block); }
const Allocator kHeapAllocator{heapAllocate, heapDeallocate, nullptr};
} // namespace

const Allocator* Allocator::getDefault() noexcept { return &kHeapAllocator; }

} // namespace Zelt::Platform
