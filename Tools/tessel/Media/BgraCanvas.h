#pragma once
// Drawing on BGRA memory: filled rectangles and the digits of a small built-in bitmap font, for the
// test pattern's frame counter and the contact sheet's labels. Everything is clipped to the canvas.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Zelt::Tessel {

struct Bgra {
    uint8_t blue, green, red, alpha;
};

class BgraCanvas {
public:
    // One glyph is 3 x 5 cells; digits advance by 4 cells.
    static constexpr int32_t kGlyphWidth = 3;
    static constexpr int32_t kGlyphHeight = 5;
    static constexpr int32_t kGlyphAdvance = 4;

    BgraCanvas(uint8_t* pixels, size_t bytesPerRow, int32_t width, int32_t height) noexcept
        : mPixels(pixels), mBytesPerRow(bytesPerRow), mWidth(width), mHeight(height) {}

    int32_t width() const noexcept { return mWidth; }
    int32_t height() const noexcept { return mHeight; }
    uint8_t* row(int32_t y) const noexcept { return mPixels + static_cast<size_t>(y) * mBytesPerRow; }

    void fillRect(int32_t x, int32_t y, int32_t width, int32_t height, Bgra color) noexcept;
    // Draws the decimal digits of `text` (other characters leave a gap) with cells of
    // `scale` x `scale` pixels, the top left corner at (x, y).
    void drawDigits(int32_t x, int32_t y, int32_t scale, std::string_view text, Bgra color) noexcept;
    // Width in pixels of `count` characters at `scale`, without the trailing gap.
    static int32_t textWidth(size_t count, int32_t scale) noexcept;

private:
    uint8_t* mPixels;
    size_t mBytesPerRow;
    int32_t mWidth;
    int32_t mHeight;
};

} // namespace Zelt::Tessel
