/*
 * Wraps a byte vector that is filled at construction and only read afterwards, so the pointer and
 * span handed out stay valid as long as the object lives.
 */
#pragma once
// An immutable block of bytes.

#include "Platform/Core/Ref.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Zelt::Platform {

class Data final : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<Data> create(const void* bytes, size_t length);

    // May be null for an empty block, so read it together with length().
    const uint8_t* bytes() const noexcept { return mBytes.data(); }
    size_t length() const noexcept { return mBytes.size(); }
    std::span<const uint8_t> span() const noexcept { return mBytes; }

    bool isEqual(const Object& other) const noexcept override;
    size_t hash() const noexcept override;

private:
    explicit Data(std::vector<uint8_t> bytes) : Object(staticType()), mBytes(std::move(bytes)) {}
    ~Data() override = default;
    std::vector<uint8_t> mBytes;
};

} // namespace Zelt::Platform
