#pragma once
// Ctrl-C and termination requests end a run between two frames; the run then finishes its output
// with the frames rendered so far. A second request while that happens ends the program at once,
// as the signal would without a handler, once the temporary output files are removed.

namespace Zelt::Tessel {

void installInterruptionHandlers();
bool interruptionRequested() noexcept;

} // namespace Zelt::Tessel
