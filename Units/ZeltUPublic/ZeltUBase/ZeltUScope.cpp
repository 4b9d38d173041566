/*
 * Keeps the elements of one scope in a vector where position equals index, and grows, shrinks,
 * looks up and names them. SetNumberOfElements is the one place here that adds elements, through
 * the creator, so a scope has to be initialized before it can grow. Names make a round trip:
 * SaveElementNames writes decimal index texts as keys, and RestoreElementNames reads them back
 * through ParseElementIndex, growing the scope where needed.
 */
#include "Units/ZeltUPublic/ZeltUBase/ZeltUScope.h"

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/String.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"

#include <charconv>
#include <string>

namespace Zelt::Unit {

using namespace Zelt::Platform;

ZeltUScope::~ZeltUScope() {
    // Elements go in index order, then the sequence.
    for (auto& element : mElements)
        element.reset();
}

void ZeltUScope::SetNumberOfElements(uint32_t count) {
    if (count > mElements.size()) {
        // A scope the unit has not set up yet has no creator to make elements with.
        if (!mCreator) throw kZeltUnitErr_InvalidScope;
        mElements.reserve(count);
        // The current size is the next index: growing from 2 to 4 creates elements 2 and 3. If
        // CreateElement throws, those already appended stay.
        while (mElements.size() < count)
            mElements.push_back(mCreator->CreateElement(mScope, static_cast<uint32_t>(mElements.size())));
    }
    while (mElements.size() > count)
        mElements.pop_back();
}

ZeltUElement* ZeltUScope::GetElement(uint32_t index) const {
    ZeltUElement* element = SafeGetElement(index);
    if (!element) throw kZeltUnitErr_InvalidElement;
    return element;
}

ZeltUIOElement* ZeltUScope::GetIOElement(uint32_t index) const {
    // GetElement has already thrown for a missing element, so null here means one of another kind.
    auto* element = dynamic_cast<ZeltUIOElement*>(GetElement(index));
    if (!element) throw kZeltUnitErr_InvalidElement;
    return element;
}

bool ZeltUScope::HasNamedElement() const noexcept {
    for (const auto& element : mElements)
        if (element && element->GetName()) return true;
    return false;
}

void ZeltUScope::SaveElementNames(MutableDictionary* outer) const {
    if (!HasNamedElement()) return;
    auto names = MutableDictionary::create();
    for (const auto& element : mElements)
        if (element && element->GetName())
            names->set(std::to_string(element->GetIndex()), element->GetName());
    outer->set(std::to_string(mScope), names.get());
}

bool ZeltUScope::ParseElementIndex(const Object* key, uint32_t& index) noexcept {
    const auto* text = cast<String>(key);
    if (!text || text->length() == 0) return false;
    const char* first = text->c_str();
    const char* last = first + text->length();
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be consumed: "12" gives 12, while "12a" stops at the a and "4294967296"
    // overflows, so both are refused and index keeps its old value.
    if (error != std::errc() || end != last || *first == '-' || *first == '+') return false;
    index = value;
    return true;
}

bool ZeltUScope::IsValidElementNames(const Object* names) noexcept {
    const auto* dictionary = cast<Dictionary>(names);
    if (!dictionary) return false;
    for (const auto& entry : *dictionary) {
        uint32_t index = 0;
        // One bad entry refuses the whole dictionary, whereas RestoreElementNames skips it; "4095"
        // passes, "4096" does not.
        if (!ParseElementIndex(entry.key.get(), index) || index > kMaxNamedElementIndex) return false;
        if (!cast<String>(entry.value.get())) return false;
    }
    return true;
}

bool ZeltUScope::RestoreElementNames(const Dictionary* names) {
    uint32_t largest = 0;
    for (const auto& entry : *names) {
        uint32_t index = 0;
        if (ParseElementIndex(entry.key.get(), index) && index <= kMaxNamedElementIndex && index > largest)
            largest = index;
    }
    bool grew = false;
    // Grows once, before any naming: with two elements and the keys "0" and "5", largest is 5 and
    // the scope grows to 6.
    if (GetNumberOfElements() <= largest) {
        SetNumberOfElements(largest + 1);
        grew = true;
    }
    for (const auto& entry : *names) {
        uint32_t index = 0;
        if (!ParseElementIndex(entry.key.get(), index) || index > kMaxNamedElementIndex) continue;
        auto* name = cast<String>(entry.value.get());
        if (!name) continue;
        if (ZeltUElement* element = SafeGetElement(index)) element->SetName(name);
    }
    return grew;
}

} // namespace Zelt::Unit
