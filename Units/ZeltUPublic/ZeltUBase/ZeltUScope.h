#pragma once
// A scope of a unit: its number, the creator that makes its elements and the elements themselves,
// element i at position i.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUElement.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUElementCreator.h"

#include <memory>
#include <vector>

namespace Zelt::Platform {
class Dictionary;
class MutableDictionary;
class Object;
} // namespace Zelt::Platform

namespace Zelt::Unit {

class ZeltUScope {
public:
    // Element indices a saved name dictionary may use; larger ones are refused so that a saved
    // state cannot make a unit allocate millions of elements.
    static constexpr uint32_t kMaxNamedElementIndex = 4095;

    ZeltUScope() = default;
    ZeltUScope(const ZeltUScope&) = delete;
    ZeltUScope& operator=(const ZeltUScope&) = delete;
    ~ZeltUScope();

    void Initialize(ZeltUElementCreator* creator, uint32_t scope) noexcept {
        mCreator = creator;
        mScope = scope;
    }
    ZeltUElementCreator* GetCreator() const noexcept { return mCreator; }
    uint32_t GetScope() const noexcept { return mScope; }

    // Grows by asking the creator for elements in index order, or shrinks from the end.
    void SetNumberOfElements(uint32_t count);
    uint32_t GetNumberOfElements() const noexcept { return static_cast<uint32_t>(mElements.size()); }

    // Throw kZeltUnitErr_InvalidElement when there is no such (input or output) element.
    ZeltUElement* GetElement(uint32_t index) const;
    ZeltUIOElement* GetIOElement(uint32_t index) const;
    // Null when there is no such element.
    ZeltUElement* SafeGetElement(uint32_t index) const noexcept {
        return index < mElements.size() ? mElements[index].get() : nullptr;
    }

    bool HasNamedElement() const noexcept;
    // Adds {index text: name} for every named element under the scope number's text to `outer`.
    void SaveElementNames(Platform::MutableDictionary* outer) const;
    // Names the elements from {index text: name}, growing the scope when an index is beyond its
    // last element. Keys that are not usable indices are skipped. Returns whether it grew.
    bool RestoreElementNames(const Platform::Dictionary* names);
    // Whether `names` is a dictionary of {decimal index up to kMaxNamedElementIndex: string}.
    static bool IsValidElementNames(const Platform::Object* names) noexcept;
    // Parses a decimal element index; false for anything else.
    static bool ParseElementIndex(const Platform::Object* key, uint32_t& index) noexcept;

private:
    ZeltUElementCreator* mCreator = nullptr; // the owning unit; not owned
    uint32_t mScope = 0;
    std::vector<std::unique_ptr<ZeltUElement>> mElements;
};

} // namespace Zelt::Unit
