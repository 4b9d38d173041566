/*
 * Paints solid rectangles and bitmap digits straight into BGRA memory. Digits are drawn as one
 * rectangle per set cell of their glyph, so the clipping in fillRect covers text as well. Colours
 * replace the pixels, alpha included, without blending.
 */
#include "Tools/tessel/Media/BgraCanvas.h"

#include <algorithm>
#include <array>

namespace Zelt::Tessel {

namespace {

// Five rows of three bits per digit, the top row first and the left cell in the high bit.
constexpr std::array<std::array<uint8_t, 5>, 10> kDigitGlyphs{{
    {0b111, 0b101, 0b101, 0b101, 0b111},
    {0b010, 0b110, 0b010, 0b010, 0b111},
    {0b111, 0b001, 0b111, 0b100, 0b111},
    {0b111, 0b001, 0b111, 0b001, 0b111},
    {0b101, 0b101, 0b111, 0b001, 0b001},
    {0b111, 0b100, 0b111, 0b001, 0b111},
    {0b111, 0b100, 0b111, 0b101, 0b111},
    {0b111, 0b001, 0b010, 0b010, 0b010},
    {0b111, 0b101, 0b111, 0b101, 0b111},
    {0b111, 0b101, 0b111, 0b001, 0b111},
}};

} // namespace

void BgraCanvas::fillRect(int32_t x, int32_t y, int32_t width, int32_t height, Bgra color) noexcept {
    // On a canvas 100 pixels wide, x = -5 with a width of 20 covers columns 0 to 14. A rectangle
    // wholly outside ends up with right <= left or bottom <= top, and no pixel is written.
    const int32_t left = std::max(x, 0);
    const int32_t top = std::max(y, 0);
    const int32_t right = std::min(x + width, mWidth);
    const int32_t bottom = std::min(y + height, mHeight);
    for (int32_t row = top; row < bottom; ++row) {
        uint8_t* pixel = this->row(row) + static_cast<size_t>(left) * 4;
        for (int32_t column = left; column < right; ++column, pixel += 4) {
            pixel[0] = color.blue;
            pixel[1] = color.green;
            pixel[2] = color.red;
            pixel[3] = color.alpha;
        }
    }
}

void BgraCanvas::drawDigits(int32_t x, int32_t y, int32_t scale, std::string_view text, Bgra color) noexcept {
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c < '0' || c > '9') continue;
        const auto& glyph = kDigitGlyphs[static_cast<size_t>(c - '0')];
        // The position follows the character's index rather than the digits drawn so far, which is
        // how a skipped character leaves its gap.
        const int32_t left = x + static_cast<int32_t>(index) * kGlyphAdvance * scale;
        for (int32_t row = 0; row < kGlyphHeight; ++row)
            for (int32_t column = 0; column < kGlyphWidth; ++column)
                if (glyph[static_cast<size_t>(row)] & (0b100 >> column))
                    fillRect(left + column * scale, y + row * scale, scale, scale, color);
    }
}

int32_t BgraCanvas::textWidth(size_t count, int32_t scale) noexcept {
    if (count == 0) return 0;
    // Three characters at scale 2 take (3 * 4 - 1) * 2 = 22 pixels. Without the early return, a
    // count of 0 would give a negative width.
    return (static_cast<int32_t>(count) * kGlyphAdvance - (kGlyphAdvance - kGlyphWidth)) * scale;
}

} // namespace Zelt::Tessel
