/*
 * Splits a file name pattern into the text before the number field, the field's width and padding,
 * and the text after it. format() joins them around a number, and numberOf() goes the other way,
 * using format() to check its own answer.
 */
#include "Tools/tessel/Media/FramePattern.h"

#include "Tools/tessel/ToolError.h"

#include <charconv>
#include <filesystem>

namespace Zelt::Tessel {

std::optional<FramePattern> FramePattern::parse(const std::string& text) {
    FramePattern pattern;
    bool found = false;
    std::string* target = &pattern.mPrefix;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            target->push_back(text[index]);
            continue;
        }
        if (index + 1 < text.size() && text[index + 1] == '%') {
            target->push_back('%');
            ++index;
            continue;
        }
        size_t position = index + 1;
        bool zeroPad = false;
        if (position < text.size() && text[position] == '0') {
            zeroPad = true;
            ++position;
        }
        int width = 0;
        // Stops once the width passes 18, so it cannot overflow however many digits follow:
        // "%199d" ends at 19 and is refused below.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && width <= 18)
            width = width * 10 + (text[position++] - '0');
        if (position >= text.size() || text[position] != 'd' || width > 18)
            throw ToolError("\"" + text +
                            "\": a '%' must start a frame number such as %d or %04d (%% for '%')");
        if (found) throw ToolError("\"" + text + "\" holds more than one frame number");
        found = true;
        pattern.mWidth = width;
        pattern.mZeroPad = zeroPad;
        target = &pattern.mSuffix;
        // Leaves index on the 'd', which the loop's increment then skips.
        index = position;
    }
    if (!found) return std::nullopt;
    return pattern;
}

std::string FramePattern::format(int64_t number) const {
    std::string digits = std::to_string(number < 0 ? -number : number);
    // The sign counts towards the width: -7 in "%04d" is padded to "007" and becomes "-007".
    // Without a width the subtraction can wrap, which is why mWidth is tested first below.
    const size_t width = static_cast<size_t>(mWidth) - (number < 0 ? 1 : 0);
    if (mWidth > 0 && digits.size() < width) digits.insert(0, width - digits.size(), mZeroPad ? '0' : ' ');
    if (number < 0) digits.insert(0, 1, '-');
    return mPrefix + digits + mSuffix;
}

std::optional<int64_t> FramePattern::numberOf(const std::string& path) const {
    // Requires at least one character between prefix and suffix, which also keeps the two from
    // overlapping in a short path.
    if (path.size() <= mPrefix.size() + mSuffix.size() || !path.starts_with(mPrefix) ||
        !path.ends_with(mSuffix))
        return std::nullopt;
    const std::string_view field(path.data() + mPrefix.size(), path.size() - mPrefix.size() - mSuffix.size());
    // from_chars does not skip blanks, so the padding of a field like "%4d" is passed over here.
    const size_t start = field.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    int64_t number = 0;
    const auto [end, error] = std::from_chars(field.data() + start, field.data() + field.size(), number);
    if (error != std::errc() || end != field.data() + field.size() || number < 0) return std::nullopt;
    // Only the spelling the pattern itself writes: "frame7.png" is not frame 7 of "frame%04d.png".
    if (format(number) != path) return std::nullopt;
    return number;
}

std::string FramePattern::folder() const {
    // Any digit would do to complete the name: "out/%d.png" becomes "out/0.png" and gives "out".
    return std::filesystem::path(mPrefix + "0" + mSuffix).parent_path().string();
}

} // namespace Zelt::Tessel
