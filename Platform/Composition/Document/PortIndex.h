#pragma once
// Finds a port by its key in constant time. A composition may publish tens of thousands of
// inputs, and values are set and read by key on every frame, so a search through the list would
// cost each frame time in proportion to the square of their number. The index refers to the keys
// of the ports it was built from, which must outlive it and stay where they are.

#include "Platform/Composition/Document/CompositionPort.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Zelt::Platform {

class PortIndex {
public:
    PortIndex() = default;
    // Where a key is listed twice, the first port counts.
    explicit PortIndex(const std::vector<CompositionPort>& ports) {
        mIndex.reserve(ports.size());
        for (size_t i = 0; i < ports.size(); ++i)
            mIndex.emplace(ports[i].key, i);
    }

    std::optional<size_t> find(std::string_view key) const noexcept {
        const auto found = mIndex.find(key);
        if (found == mIndex.end()) return std::nullopt;
        return found->second;
    }

private:
    std::unordered_map<std::string_view, size_t> mIndex;
};

} // namespace Zelt::Platform
