/*
 * Builds dictionaries and format descriptions in one expression, so that test tables can state
 * their input in place. makeVideoFormat goes through makeFormat, which checks the status and
 * returns an owning Ref.
 */
#pragma once
// Small builders shared by the media tests.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/MediaStatus.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace Zelt::Test {

// A dictionary of string keys; values are Numbers (int), Strings or any object.
inline Platform::Ref<Platform::MutableDictionary>
makeDictionary(std::initializer_list<std::pair<std::string_view, Platform::Object*>> entries) {
    // Entries are set in order. The values arrive as plain pointers, often to temporaries, which
    // need to live only until this call returns.
    auto dictionary = Platform::MutableDictionary::create();
    for (const auto& [key, value] : entries)
        dictionary->set(key, value);
    return dictionary;
}

inline Platform::Ref<Platform::FormatDescription>
makeFormat(uint32_t mediaType, uint32_t subtype, int32_t width, int32_t height,
           const Platform::Dictionary* extensions = nullptr) {
    // Starts as null so that a failed create does not leave an indeterminate pointer for adopt.
    // EXPECT is used because gtest's ASSERT macros need a function returning void; after a failure
    // the test carries on.
    Platform::FormatDescription* format = nullptr;
    EXPECT_EQ(
        Platform::FormatDescription::create(nullptr, mediaType, subtype, width, height, extensions, &format),
        Platform::kMediaStatus_OK);
    // Takes over the reference that create handed out, so callers must not release it again.
    return Platform::adopt(format);
}

inline Platform::Ref<Platform::FormatDescription>
makeVideoFormat(uint32_t subtype, int32_t width, int32_t height,
                const Platform::Dictionary* extensions = nullptr) {
    return makeFormat(Platform::kMediaType_Video, subtype, width, height, extensions);
}

} // namespace Zelt::Test
