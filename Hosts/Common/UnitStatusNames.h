#pragma once
// Names for the statuses a unit, its framework or the media layer return, so that a failure
// reaches the user as "kZeltUnitErr_InvalidPropertyValue (-67438)" rather than a bare number.

#include <cstdint>
#include <string>

namespace Zelt::Hosts {

// The status's name, or null when it has none.
const char* unitStatusName(int32_t status) noexcept;
// "name (status)", or "status -12345" for a status without a name.
std::string describeUnitStatus(int32_t status);

} // namespace Zelt::Hosts
