/*
 * Builds, compares and edits arrays of reference-counted elements. Both createCopy functions go
 * through retainAll, so copies are shallow: the storage is new, but the elements are shared with
 * the source.
 */
#include "Platform/Core/Array.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(Array, "Array")
ZELT_DEFINE_TYPE(MutableArray, "MutableArray")

namespace {
// A null array counts as empty. The capacity is only a minimum: 2 for an array of 5 elements still
// reserves 5.
std::vector<Ref<Object>> retainAll(const Array* array, size_t capacity) {
    std::vector<Ref<Object>> elements;
    elements.reserve(std::max(capacity, array ? array->count() : 0));
    if (array)
        for (const auto& element : *array) elements.push_back(element.share());
    return elements;
}
} // namespace

Ref<Array> Array::create(std::vector<Ref<Object>> elements) {
    return Ref<Array>::adopt(new Array(staticType(), std::move(elements)));
}

Ref<Array> Array::createCopy(const Array* array) { return create(retainAll(array, 0)); }

bool Array::isEqual(const Object& other) const noexcept {
    if (this == &other) return true;
    const auto* array = cast<Array>(&other);
    if (!array || array->count() != count()) return false;
    for (size_t i = 0; i < count(); ++i) {
        const Object* a = mElements[i].get();
        const Object* b = array->mElements[i].get();
        // Elements may be null: two nulls match, a null and an object do not. Identical pointers
        // skip the deeper comparison.
        if (a != b && (!a || !b || !a->isEqual(*b))) return false;
    }
    return true;
}

Ref<MutableArray> MutableArray::create(size_t capacity) {
    auto array = Ref<MutableArray>::adopt(new MutableArray());
    array->mElements.reserve(capacity);
    return array;
}

Ref<MutableArray> MutableArray::createCopy(const Array* array, size_t capacity) {
    auto copy = Ref<MutableArray>::adopt(new MutableArray());
    copy->mElements = retainAll(array, capacity);
    return copy;
}

// Adds a reference for the array; the overload below takes over the caller's instead.
void MutableArray::append(Object* element) { mElements.push_back(Ref<Object>::retain(element)); }

void MutableArray::append(Ref<Object>&& element) { mElements.push_back(std::move(element)); }

// An index past the end is ignored.
void MutableArray::removeAt(size_t index) {
    if (index < mElements.size()) mElements.erase(mElements.begin() + static_cast<ptrdiff_t>(index));
}

} // namespace Zelt::Platform
