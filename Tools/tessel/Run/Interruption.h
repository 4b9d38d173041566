#pragma once
// Ctrl-C and termination requests end a run between two frames, so that the sinks can remove
// their partial output on the way out.

namespace Zelt::Tessel {

void installInterruptionHandlers();
bool interruptionRequested() noexcept;

} // namespace Zelt::Tessel
