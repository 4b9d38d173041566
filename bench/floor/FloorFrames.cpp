#include "bench/floor/FloorFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace Zelt::Floor {

namespace {

using Color = std::array<double, 4>; // r, g, b, a in 0..1

Color bgraAt(const Frame& frame, int32_t x, int32_t y) {
    x = std::clamp(x, 0, frame.width - 1);
    y = std::clamp(y, 0, frame.height - 1);
    const uint8_t* p = frame.bytes.data() + size_t(y) * frame.rowBytes + size_t(x) * 4;
    return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, p[3] / 255.0};
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

Color sepia(const Color& c) {
    return {clamp01(0.393 * c[0] + 0.769 * c[1] + 0.189 * c[2]),
            clamp01(0.349 * c[0] + 0.686 * c[1] + 0.168 * c[2]),
            clamp01(0.272 * c[0] + 0.534 * c[1] + 0.131 * c[2]), c[3]};
}

// One direction of the separable blur at (x, y), as the shader sums it (opaque pixels).
Color blurAt(const Frame& frame, int32_t x, int32_t y, float radius) {
    const double s = radius / 3.0;
    const int r = static_cast<int>(std::ceil(radius));
    Color sum{};
    double total = 0.0;
    for (int j = -r; j <= r; ++j) {
        Color across{};
        double acrossTotal = 0.0;
        for (int i = -r; i <= r; ++i) {
            const double w = std::exp(-double(i * i) / (2.0 * s * s));
            const Color c = bgraAt(frame, x + i, y + j);
            for (int k = 0; k < 4; ++k)
                across[k] += w * c[k];
            acrossTotal += w;
        }
        const double w = std::exp(-double(j * j) / (2.0 * s * s));
        for (int k = 0; k < 4; ++k)
            sum[k] += w * std::round(across[k] / acrossTotal * 255.0) / 255.0;
        total += w;
    }
    for (auto& v : sum)
        v /= total;
    return sum;
}

Color unpack2vuy(const Frame& frame, int32_t x, int32_t y) {
    const uint8_t* pair = frame.bytes.data() + size_t(y) * frame.rowBytes + size_t(x / 2) * 4;
    const double luma = (x & 1) ? pair[3] : pair[1];
    const double cb = pair[0] - 128.0, cr = pair[2] - 128.0;
    const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
    const double yScale = (luma - 16.0) / 219.0;
    const double rCr = 2.0 * (1.0 - kr) / 224.0, bCb = 2.0 * (1.0 - kb) / 224.0;
    return {clamp01(yScale + rCr * cr), clamp01(yScale - kb * bCb / kg * cb - kr * rCr / kg * cr),
            clamp01(yScale + bCb * cb), 1.0};
}

} // namespace

Frame makeSourceFrame(Effect effect, int32_t width, int32_t height) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    const size_t pixelBytes = effect == Effect::Unpack2vuy ? 2 : 4;
    frame.rowBytes = (size_t(width) * pixelBytes + 63) / 64 * 64;
    frame.bytes.assign(frame.rowBytes * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = frame.bytes.data() + size_t(y) * frame.rowBytes;
        if (effect == Effect::Unpack2vuy) {
            for (int32_t x = 0; x + 1 < width + 1; x += 2) {
                uint8_t* pair = row + size_t(x / 2) * 4;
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
                p[3] = 255;
            }
        }
    }
    return frame;
}

std::string checkResult(Effect effect, const Frame& source, const uint8_t* result, size_t resultRowBytes,
                        float blurRadius) {
    const int32_t w = source.width, h = source.height;
    const std::array<std::array<int32_t, 2>, 5> points{
        {{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {w / 3, h - 1}, {w - 1, h - 1}}};
    const int tolerance = effect == Effect::Blur ? 2 : 1;
    for (const auto& [x, y] : points) {
        const Color want = effect == Effect::Sepia  ? sepia(bgraAt(source, x, y))
                           : effect == Effect::Blur ? blurAt(source, x, y, blurRadius)
                                                    : unpack2vuy(source, x, y);
        const uint8_t* got = result + size_t(y) * resultRowBytes + size_t(x) * 4;
        const int gotRgba[4] = {got[2], got[1], got[0], got[3]};
        for (int k = 0; k < 4; ++k) {
            const int expected = static_cast<int>(std::lround(want[k] * 255.0));
            if (std::abs(gotRgba[k] - expected) > tolerance) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d) channel %d is %d, expected %d", x, y, k,
                              gotRgba[k], expected);
                return text;
            }
        }
    }
    return {};
}

} // namespace Zelt::Floor
