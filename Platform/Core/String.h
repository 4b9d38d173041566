#pragma once
// Texts. A String never changes once made, so copying one yields the same object with one more
// reference; the unit's path identity test relies on that. MutableString is the one text that
// grows (debug descriptions are built in one).

#include "Platform/Core/Ref.h"

#include <string>
#include <string_view>

namespace Zelt::Platform {

class String : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<String> create(std::string_view text);
    // An immutable copy: the same object when it already is immutable.
    [[nodiscard]] static Ref<String> createCopy(const String* text);

    const std::string& str() const noexcept { return mText; }
    std::string_view view() const noexcept { return mText; }
    const char* c_str() const noexcept { return mText.c_str(); }
    size_t length() const noexcept { return mText.size(); }
    virtual bool isMutable() const noexcept { return false; }

    bool isEqual(const Object& other) const noexcept override;
    size_t hash() const noexcept override;

protected:
    String(const TypeInfo& type, std::string text) : Object(type), mText(std::move(text)) {}
    ~String() override = default;
    std::string mText;
};

class MutableString final : public String {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<MutableString> create(std::string_view text = {});

    void append(std::string_view text) { mText.append(text); }
    // printf-style append; the result is never truncated.
    void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool isMutable() const noexcept override { return true; }

private:
    explicit MutableString(std::string text) : String(staticType(), std::move(text)) {}
    ~MutableString() override = default;
};

} // namespace Zelt::Platform
