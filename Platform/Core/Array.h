/*
 * Array offers reads over a vector of owning handles, and MutableArray changes that same vector,
 * which is why it is protected and not private. Lookups lend out plain pointers, so an element
 * stays usable only while the array or another holder keeps a reference to it. Code that is given
 * an Array can ask isMutable() whether the list may still change.
 */
#pragma once
// Ordered lists of objects. An array holds one reference per element.

#include "Platform/Core/Ref.h"

#include <algorithm>
#include <vector>

namespace Zelt::Platform {

class Array : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<Array> create(std::vector<Ref<Object>> elements);
    [[nodiscard]] static Ref<Array> createCopy(const Array* array);

    size_t count() const noexcept { return mElements.size(); }
    // Borrowed; null when the index is out of range.
    Object* at(size_t index) const noexcept { return index < mElements.size() ? mElements[index].get() : nullptr; }
    template <class T>
    T* atAs(size_t index) const noexcept {
        // cast is a dynamic_cast, so an element of another type gives null just as a bad index
        // does: with 3 elements, index 3 returns null.
        return cast<T>(at(index));
    }
    auto begin() const noexcept { return mElements.begin(); }
    auto end() const noexcept { return mElements.end(); }
    virtual bool isMutable() const noexcept { return false; }

    bool isEqual(const Object& other) const noexcept override;

protected:
    Array(const TypeInfo& type, std::vector<Ref<Object>> elements) : Object(type), mElements(std::move(elements)) {}
    ~Array() override = default;
    std::vector<Ref<Object>> mElements;
};

class MutableArray final : public Array {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<MutableArray> create(size_t capacity = 0);
    [[nodiscard]] static Ref<MutableArray> createCopy(const Array* array, size_t capacity = 0);

    void append(Object* element); // retains
    void append(Ref<Object>&& element);
    void removeAt(size_t index);
    void removeAll() noexcept { mElements.clear(); }
    bool isMutable() const noexcept override { return true; }

private:
    MutableArray() : Array(staticType(), {}) {}
    ~MutableArray() override = default;
};

} // namespace Zelt::Platform
