#include "Platform/Composition/Document/CompositionInputValues.h"

namespace Zelt::Platform {

CompositionInputValues::CompositionInputValues(const std::vector<CompositionPort>& ports) : mPorts(&ports) {
    for (const auto& port : ports)
        mValues.push_back(port.defaultValue.share());
}

bool CompositionInputValues::set(std::string_view key, Object* value) {
    if (!mPorts) return false;
    for (size_t i = 0; i < mPorts->size(); ++i) {
        if ((*mPorts)[i].key != key) continue;
        auto checked = checkCompositionValue((*mPorts)[i], value);
        if (!checked.accepted) return false;
        mValues[i] = std::move(checked.value);
        return true;
    }
    return false;
}

Object* CompositionInputValues::get(std::string_view key) const noexcept {
    if (!mPorts) return nullptr;
    for (size_t i = 0; i < mPorts->size(); ++i)
        if ((*mPorts)[i].key == key) return mValues[i].get();
    return nullptr;
}

} // namespace Zelt::Platform
