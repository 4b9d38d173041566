/*
 * Copies raw bytes into a buffer of its own and compares and hashes by content, so equal blocks
 * hash alike.
 */
#include "Platform/Core/Data.h"

#include <functional>
#include <string_view>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(Data, "Data")

Ref<Data> Data::create(const void* bytes, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    // A null pointer gives an empty block whatever length says.
    return Ref<Data>::adopt(new Data(std::vector<uint8_t>(begin, begin + (bytes ? length : 0))));
}

bool Data::isEqual(const Object& other) const noexcept {
    const auto* data = cast<Data>(&other);
    return data && data->mBytes == mBytes;
}

size_t Data::hash() const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(mBytes.data()), mBytes.size()));
}

} // namespace Zelt::Platform
