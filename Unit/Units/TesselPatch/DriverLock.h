#pragma once
// One lock for the GL work of every offline renderer in the process. Mesa's software rasterizer
// crashes now and then when two of our contexts render and read back on two threads at once (two
// chained units: the upstream unit on its worker, the downstream one on the graph's thread), so
// the renderers take turns: each frame, each renderer's making and unmaking, and each reload of
// its composition run under this lock. It is recursive, because a renderer that fails while it is
// being made is destroyed with the lock still held. Nothing that holds it waits for another
// thread, so it cannot close a cycle with the units' own locks, which are always taken first.

#include <mutex>

namespace Zelt::Unit {

std::recursive_mutex& DriverLock() noexcept;

} // namespace Zelt::Unit
