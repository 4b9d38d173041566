/*
 * Supplies the held frame, from a computed pattern or a raw file, and judges the rendered one. The
 * check recomputes the effect in double precision straight from the source frame, at a small grid
 * of pixels, so it needs the same frame and blur radius the renderer was given. Pixels lie in
 * memory as B, G, R, A but are worked on as r, g, b, a; the swap happens on reading the source and
 * again on reading the result.
 */
#include "bench/floor/FloorFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace Zelt::Floor {

namespace {

using Color = std::array<double, 4>; // r, g, b, a in 0..1

// Coordinates outside the frame take the nearest edge pixel, which lets the blur ask for taps
// beyond the borders.
Color bgraAt(const Frame& frame, int32_t x, int32_t y) {
    x = std::clamp(x, 0, frame.width - 1);
    y = std::clamp(y, 0, frame.height - 1);
    const uint8_t* p = frame.bytes.data() + size_t(y) * frame.rowBytes + size_t(x) * 4;
    return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, p[3] / 255.0};
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// The colour matrix, then the normal blend of its result over the source at full opacity.
Color sepia(const Color& b) {
    // The clamp matters for bright colours: white gives 1.351, 1.203 and 0.937, of which the first
    // two become 1.
    const Color s{clamp01(0.393 * b[0] + 0.769 * b[1] + 0.189 * b[2]),
                  clamp01(0.349 * b[0] + 0.686 * b[1] + 0.168 * b[2]),
                  clamp01(0.272 * b[0] + 0.534 * b[1] + 0.131 * b[2]), b[3]};
    // At a = 0.5 alpha is 0.75 and the colour two thirds sepia, one third source; at a = 1 only
    // sepia is left. Zero alpha returns early, before the division.
    const double a = b[3], alpha = a + a * (1.0 - a);
    if (alpha <= 0.0) return {};
    Color result;
    for (int k = 0; k < 3; ++k)
        result[k] = (a * s[k] + (1.0 - a) * a * b[k]) / alpha;
    result[3] = alpha;
    return result;
}

// One pass of the blur: colours weighted by alpha, the sum divided by its alpha.
template <typename Tap>
Color blurLine(int r, double s, Tap tap) {
    // An opaque red tap and a transparent green one of equal weight give pure red at half alpha:
    // colour is divided by the summed alpha, and alpha by the summed weights, which therefore need
    // not add up to 1.
    Color sum{};
    double total = 0.0;
    for (int i = -r; i <= r; ++i) {
        const double w = std::exp(-double(i * i) / (2.0 * s * s));
        const Color c = tap(i);
        for (int k = 0; k < 3; ++k)
            sum[k] += w * c[k] * c[3];
        sum[3] += w * c[3];
        total += w;
    }
    if (sum[3] <= 0.0) return {};
    return {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3], sum[3] / total};
}

// The two passes of the separable blur at (x, y), the first one's result held in 8 bits.
Color blurAt(const Frame& frame, int32_t x, int32_t y, float radius) {
    // The radius must be above 0, or the weights divide by zero. Radius 4 gives nine taps a line,
    // the outermost at three deviations with weight exp(-4.5), about 0.011.
    const double s = radius / 3.0;
    const int r = static_cast<int>(std::ceil(radius));
    // The outer call runs down the column and each of its taps blurs a whole row segment, so one
    // pixel at radius 4 costs 81 reads.
    return blurLine(r, s, [&](int j) {
        Color across = blurLine(r, s, [&](int i) { return bgraAt(frame, x + i, y + j); });
        for (auto& v : across)
            v = std::round(v * 255.0) / 255.0;
        return across;
    });
}

Color unpack2vuy(const Frame& frame, int32_t x, int32_t y) {
    // Two pixels share four bytes: Cb, the even pixel's luma, Cr, the odd pixel's luma. For x = 5
    // the group starts at byte 8 and the luma is byte 11.
    const uint8_t* pair = frame.bytes.data() + size_t(y) * frame.rowBytes + size_t(x / 2) * 4;
    const double luma = (x & 1) ? pair[3] : pair[1];
    const double cb = pair[0] - 128.0, cr = pair[2] - 128.0;
    // Either dimension is enough: 1920x1080 takes the BT.709 weights, 720x576 the BT.601 ones.
    const bool highDefinition = frame.height > 576 || frame.width > 1024;
    const double kr = highDefinition ? 0.2126 : 0.299, kb = highDefinition ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    // Video range: luma 16 becomes 0 and 235 becomes 1, while chroma is centred on 128 and spans
    // 224 steps.
    const double yScale = (luma - 16.0) / 219.0;
    const double rCr = 2.0 * (1.0 - kr) / 224.0, bCb = 2.0 * (1.0 - kb) / 224.0;
    return {clamp01(yScale + rCr * cr), clamp01(yScale - kb * bCb / kg * cb - kr * rCr / kg * cr),
            clamp01(yScale + bCb * cb), 1.0};
}

} // namespace

size_t sourcePixelBytes(Effect effect) noexcept {
    return effect == Effect::Unpack2vuy ? 2 : 4;
}

Frame makeSourceFrame(Effect effect, int32_t width, int32_t height, bool translucent) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    const size_t pixelBytes = sourcePixelBytes(effect);
    // Rounds up to a multiple of 64: 1000 '2vuy' pixels take 2000 bytes and get rows of 2048.
    frame.rowBytes = (size_t(width) * pixelBytes + 63) / 64 * 64;
    frame.bytes.assign(frame.rowBytes * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = frame.bytes.data() + size_t(y) * frame.rowBytes;
        if (effect == Effect::Unpack2vuy) {
            // An odd width still writes its last group whole; at width 5 it fills bytes 8 to 11,
            // the last two of them in the row's padding.
            for (int32_t x = 0; x + 1 < width + 1; x += 2) {
                uint8_t* pair = row + size_t(x / 2) * 4;
                // The moduli keep chroma within 16 to 240 and luma within 16 to 235.
                pair[0] = static_cast<uint8_t>(16 + (x * 3 + y) % 225);
                pair[1] = static_cast<uint8_t>(16 + (x + y * 2) % 220);
                pair[2] = static_cast<uint8_t>(16 + (y * 5 + x / 3) % 225);
                pair[3] = static_cast<uint8_t>(16 + (x * 2 + y + 7) % 220);
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = row + size_t(x) * 4;
                p[0] = static_cast<uint8_t>(x * 7);
                p[1] = static_cast<uint8_t>(y * 3);
                p[2] = static_cast<uint8_t>((x + y) * 5);
                // Translucent: the lower half down to transparent, so that alpha is checked too.
                p[3] = !translucent || y < height / 2 ? 255 : static_cast<uint8_t>(x * 3 + y);
            }
        }
    }
    return frame;
}

bool readSourceFrame(const std::string& path, Effect effect, int32_t width, int32_t height, Frame* frame,
                     std::string* error) {
    const size_t rowBytes = size_t(width) * sourcePixelBytes(effect);
    // Only '2vuy' can fail here: a width of 5 makes rows of 10 bytes.
    if (rowBytes % 4 != 0) {
        *error = "a '2vuy' frame from a file needs an even width";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    // The whole file is read before its size is compared, so one that is too long is refused like
    // one that is too short.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() != rowBytes * size_t(height)) {
        *error = path + " holds " + std::to_string(bytes.size()) + " bytes, not the " +
                 std::to_string(rowBytes * size_t(height)) + " of one frame of that size";
        return false;
    }
    // The caller's frame is touched only once every check has passed.
    frame->width = width;
    frame->height = height;
    frame->rowBytes = rowBytes;
    frame->bytes = std::move(bytes);
    return true;
}

bool writeResultFrame(const std::string& path, const uint8_t* result, size_t resultRowBytes, int32_t width,
                      int32_t height, std::string* error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (int32_t y = 0; file && y < height; ++y)
        file.write(reinterpret_cast<const char*>(result + size_t(y) * resultRowBytes),
                   static_cast<std::streamsize>(size_t(width) * 4));
    // Closing flushes what is still buffered, so the stream is tested afterwards to catch a write
    // that fails this late.
    file.close();
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string checkResult(Effect effect, const Frame& source, const uint8_t* result, size_t resultRowBytes,
                        float blurRadius) {
    const int32_t w = source.width, h = source.height;
    // The edges, where the blur's taps are clamped, the first pixel pairs and a few inside.
    const std::array<int32_t, 6> columns{0, 1, w / 3, w / 2 + 1, w - 2, w - 1};
    const std::array<int32_t, 5> rows{0, 1, h / 3, h - 2, h - 1};
    const int tolerance = 1;
    for (const int32_t y : rows)
        for (const int32_t x : columns) {
            const Color want = effect == Effect::Sepia  ? sepia(bgraAt(source, x, y))
                               : effect == Effect::Blur ? blurAt(source, x, y, blurRadius)
                                                        : unpack2vuy(source, x, y);
            const uint8_t* got = result + size_t(y) * resultRowBytes + size_t(x) * 4;
            // Reordered to match Color, so channel 0 in the message is red and 3 is alpha.
            const int gotRgba[4] = {got[2], got[1], got[0], got[3]};
            for (int k = 0; k < 4; ++k) {
                const int expected = static_cast<int>(std::lround(want[k] * 255.0));
                if (std::abs(gotRgba[k] - expected) > tolerance) {
                    char text[160];
                    std::snprintf(text, sizeof text, "pixel (%d, %d) channel %d is %d, expected %d", x, y, k,
                                  gotRgba[k], expected);
                    // The first mismatch ends the check, going row by row.
                    return text;
                }
            }
        }
    return {};
}

} // namespace Zelt::Floor
