#pragma once
// The floor's source frame and the check of its results: a fixed pattern of the source's pixel
// format, and the effects worked out on the processor for a few pixels to compare with what GL
// gave back.

#include "bench/floor/FloorRenderer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelt::Floor {

struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> bytes;
};

// Bytes per pixel of the effect's source: 4 for BGRA, 2 for '2vuy'.
size_t sourcePixelBytes(Effect effect) noexcept;

// A BGRA frame (sepia, blur) or a '2vuy' frame, rows padded to 64 bytes. A BGRA frame is opaque,
// as the frame the unit is timed on is, unless `translucent`: then its lower half is not.
Frame makeSourceFrame(Effect effect, int32_t width, int32_t height, bool translucent);

// A frame of the effect's source format read from a file of its rows without padding, top row
// first; false, with `error` set, when the file does not hold exactly one such frame or its rows
// are not whole texels of four bytes.
bool readSourceFrame(const std::string& path, Effect effect, int32_t width, int32_t height, Frame* frame,
                     std::string* error);

// Writes height rows of width B, G, R, A pixels from `result` (rows of resultRowBytes) without
// padding; false, with `error` set, when the file cannot be written.
bool writeResultFrame(const std::string& path, const uint8_t* result, size_t resultRowBytes, int32_t width,
                      int32_t height, std::string* error);

// Compares a few pixels of `result` (B, G, R, A, top row first) with the effect computed on the
// processor; an empty text when all are within one unit (two for the blur), else what differs.
std::string checkResult(Effect effect, const Frame& source, const uint8_t* result, size_t resultRowBytes,
                        float blurRadius);

} // namespace Zelt::Floor
