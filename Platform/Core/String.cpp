/*
 * Makes immutable and growing texts, and bases equality and hash on the same bytes, so that equal
 * texts hash alike.
 */
#include "Platform/Core/String.h"

#include <cstdarg>
#include <cstdio>
#include <functional>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(String, "String")
ZELT_DEFINE_TYPE(MutableString, "MutableString")

Ref<String> String::create(std::string_view text) {
    return Ref<String>::adopt(new String(staticType(), std::string(text)));
}

Ref<String> String::createCopy(const String* text) {
    if (!text) return nullptr;
    if (!text->isMutable()) return Ref<String>::retain(const_cast<String*>(text));
    return create(text->view());
}

bool String::isEqual(const Object& other) const noexcept {
    if (this == &other) return true;
    const auto* text = cast<String>(&other);
    return text && text->mText == mText;
}

size_t String::hash() const noexcept { return std::hash<std::string_view>{}(mText); }

Ref<MutableString> MutableString::create(std::string_view text) {
    return Ref<MutableString>::adopt(new MutableString(std::string(text)));
}

void MutableString::appendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass only measures, on a copy because vsnprintf uses up the list it is given. A
    // format that fails or yields nothing leaves the text as it was.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
        const size_t start = mText.size();
        // Room for the terminator vsnprintf writes, dropped again afterwards: "ab" plus a
        // formatted "42" goes to 5 characters and back to 4.
        mText.resize(start + static_cast<size_t>(needed) + 1);
        std::vsnprintf(mText.data() + start, static_cast<size_t>(needed) + 1, format, args);
        mText.resize(start + static_cast<size_t>(needed));
    }
    va_end(args);
}

} // namespace Zelt::Platform
