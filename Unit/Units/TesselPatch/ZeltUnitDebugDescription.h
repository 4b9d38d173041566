#pragma once
// The text the host shows for a unit object: its address and the description it was made with.

namespace Zelt::Platform {
class HostObject;
class MutableString;
} // namespace Zelt::Platform

namespace Zelt::Unit {

// A new text (the caller's), or null when it cannot be made.
Platform::MutableString* CopyUnitDebugDescription(Platform::HostObject* object) noexcept;

} // namespace Zelt::Unit
