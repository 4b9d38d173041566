/*
 * Holds one value per port, in port order, so that the position mIndex finds for a key serves both
 * the port list and the values. A value is replaced after checkCompositionValue accepts the new
 * one.
 */
#include "Platform/Composition/Document/CompositionInputValues.h"

namespace Zelt::Platform {

CompositionInputValues::CompositionInputValues(const std::vector<CompositionPort>& ports)
    : mPorts(&ports), mIndex(ports) {
    mValues.reserve(ports.size());
    for (const auto& port : ports)
        mValues.push_back(port.defaultValue.share());
}

bool CompositionInputValues::set(std::string_view key, Object* value) {
    // A default-constructed object has no ports and refuses any key.
    if (!mPorts) return false;
    const std::optional<size_t> index = mIndex.find(key);
    if (!index) return false;
    auto checked = checkCompositionValue((*mPorts)[*index], value);
    if (!checked.accepted) return false;
    mValues[*index] = std::move(checked.value);
    return true;
}

Object* CompositionInputValues::get(std::string_view key) const noexcept {
    if (!mPorts) return nullptr;
    const std::optional<size_t> index = mIndex.find(key);
    return index ? mValues[*index].get() : nullptr;
}

} // namespace Zelt::Platform
