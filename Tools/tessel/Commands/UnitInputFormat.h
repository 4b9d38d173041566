#pragma once
// The pixel format a video file's frames are handed to the first unit in. A YCbCr frame ('2vuy')
// costs the host only a repack, and the unit decodes it inside the pass that reads it when that
// pass reads each pixel once; a composition that first needs the decoded frame as a texture of
// its own (a blur reading neighbours, an ISF shader) pays a whole extra pass for it on the
// rasterizer, which costs more than the host's converting to 'BGRA', unless the frame is drawn
// wide (four pixels a fragment), where a blur decodes the pairs in its first pass. The
// composition's frame plan tells which it is.

#include <cstdint>
#include <string>

namespace Zelt::Tessel {

enum class UnitInputFormat { Automatic, YCbCr, Bgra };

// "auto", "2vuy" or "bgra"; throws ToolError for other text.
UnitInputFormat parseUnitInputFormat(const std::string& text);
// Whether the composition reads a '2vuy' frame of this render size inside its first pass (true
// too when it cannot be loaded here: the unit then reports why).
bool compositionDecodesYCbCrInline(const std::string& compositionPath, int32_t width, int32_t height);

} // namespace Zelt::Tessel
