#pragma once
// File names with a frame number in them: "frame%04d.png" names frame 7 "frame0007.png". The
// number field is "%d" or "%0Nd"/"%Nd" with a width up to 18; "%%" stands for a percent sign.
// The pattern is expanded here, never handed to printf.

#include <cstdint>
#include <optional>
#include <string>

namespace Zelt::Tessel {

class FramePattern {
public:
    // None when `text` holds no number field. Throws ToolError for a second field or a '%' that
    // starts no field.
    static std::optional<FramePattern> parse(const std::string& text);

    std::string format(int64_t number) const;
    // The frame number of a path this pattern makes (format(n) == path), or none.
    std::optional<int64_t> numberOf(const std::string& path) const;
    // The folder the files lie in ("" for the working folder).
    std::string folder() const;

private:
    std::string mPrefix;
    std::string mSuffix;
    int mWidth = 0;
    bool mZeroPad = false;
};

} // namespace Zelt::Tessel
