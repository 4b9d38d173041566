#pragma once
// What the current context offers beyond its version. Needs one of our contexts current.

#include <string_view>

namespace Zelt::Platform {

// Whether the context current on the calling thread lists the extension `name`.
bool currentContextHasExtension(std::string_view name);

} // namespace Zelt::Platform
