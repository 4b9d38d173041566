#pragma once
// Why a composition yields no frame at a render size. The unit drops a frame that does not render
// and only logs the reason, so when a run ends without any frame the host draws one frame of each
// composition itself, headless, to name the reason in its own message.

#include "Platform/Core/Dictionary.h"

#include <cstdint>
#include <string>

namespace Zelt::Tessel {

// The composition renderer's reason for a frame of `width` x `height` with a blank input image
// and the given input values (may be null); empty when that frame renders, or when no GL context
// or renderer can be made here (the load itself is checked before the run).
std::string probeFrameFailure(const std::string& compositionPath, const Platform::Dictionary* settings,
                              int32_t width, int32_t height);

} // namespace Zelt::Tessel
