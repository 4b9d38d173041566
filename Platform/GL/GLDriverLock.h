#pragma once
// One lock for the GL work that may run on several threads of the process at once, each thread in
// a context of its own. Mesa's software rasterizer crashes now and then when two contexts of one
// display draw, read back or compile on two threads at the same time (seen with two chained
// units, the upstream one rendering on its worker and the downstream one on the graph's thread,
// and with a composition's shader check beside a render), so that work takes turns: an offline
// renderer holds the lock for each frame, for its making and unmaking and for each reload, and the
// shader check for the whole life of its context.
//
// Recursive, because work under it may start more of the same on its own thread (a renderer that
// fails while it is being made is destroyed with the lock still held; a reload checks the new
// composition's shaders). Whoever holds it must not wait for another thread that may want it.

#include <mutex>

namespace Zelt::Platform {

std::recursive_mutex& glDriverLock() noexcept;

} // namespace Zelt::Platform
