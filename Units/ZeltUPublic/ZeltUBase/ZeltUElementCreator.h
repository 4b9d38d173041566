#pragma once
// What a scope asks to make its elements: the owning unit implements it.

#include <cstdint>
#include <memory>

namespace Zelt::Unit {

class ZeltUElement;

class ZeltUElementCreator {
public:
    virtual ~ZeltUElementCreator() = default;
    // A new element of the scope with the given index; the caller owns it.
    virtual std::unique_ptr<ZeltUElement> CreateElement(uint32_t scope, uint32_t index) = 0;
};

} // namespace Zelt::Unit
