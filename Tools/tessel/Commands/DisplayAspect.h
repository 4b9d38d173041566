#pragma once
// --keep-aspect on the picture as it is shown: a source of non-square pixels (a 720x576 PAL
// picture of 64:45 pixels shows 1024x576) is fitted into the requested size by its display
// aspect, and the output has square pixels.

#include "Tools/tessel/Media/Rational.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace Zelt::Tessel {

// The size inside `requested` that keeps the display aspect of a `width` x `height` source of
// `pixelAspect` pixels: only the side that would stretch shrinks, odd sides round up to even, and
// a result within 4 pixels or 2% of the request is the request.
std::pair<int32_t, int32_t> fitToDisplayAspect(std::pair<int32_t, int32_t> requested, int32_t width,
                                               int32_t height, std::optional<Rational> pixelAspect);

} // namespace Zelt::Tessel
