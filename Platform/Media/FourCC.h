#pragma once
// Four-character codes: media types, media subtypes and pixel formats are 32-bit values whose
// bytes, most significant first, spell four ASCII characters ('vide' is 0x76696465).

#include <cstdint>
#include <string>

namespace Zelt::Platform {

constexpr uint32_t fourcc(const char (&code)[5]) noexcept {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The code as text for messages: its four characters when all are printable, else the decimal
// number (the classic depth codes 16, 24, 32, 40 print as numbers).
inline std::string fourccToString(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return std::to_string(code);
        text.push_back(c);
    }
    return text;
}

// Media types of format descriptions.
inline constexpr uint32_t kMediaType_Video = fourcc("vide");
inline constexpr uint32_t kMediaType_Audio = fourcc("soun");
inline constexpr uint32_t kMediaType_Text = fourcc("text");

} // namespace Zelt::Platform
