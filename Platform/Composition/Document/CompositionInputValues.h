#pragma once
// The current values of a composition's published inputs: the defaults at first, then whatever
// was set and accepted (type-checked and normalised, see checkCompositionValue).

#include "Platform/Composition/Document/CompositionPort.h"
#include "Platform/Composition/Document/PortIndex.h"

#include <string_view>
#include <vector>

namespace Zelt::Platform {

class CompositionInputValues {
public:
    CompositionInputValues() = default;
    // The ports must outlive the values (they belong to a Composition the owner holds).
    explicit CompositionInputValues(const std::vector<CompositionPort>& ports);

    // Keys are found through an index: both calls take the same time for any number of inputs.
    // False, changing nothing, for an unknown key or a value the input's type refuses.
    bool set(std::string_view key, Object* value);
    // Borrowed; null for an unknown key or an image input without an image. Valid until the
    // value is set again.
    Object* get(std::string_view key) const noexcept;
    Object* at(size_t index) const noexcept {
        return index < mValues.size() ? mValues[index].get() : nullptr;
    }

private:
    const std::vector<CompositionPort>* mPorts = nullptr;
    PortIndex mIndex;
    std::vector<Ref<Object>> mValues;
};

} // namespace Zelt::Platform
