#pragma once
// The preferences store. A domain is one JSON object in "<folder>/<domain>.json", where the folder
// is $ZELT_PREFERENCES_DIR when set, else $XDG_CONFIG_HOME/zelt, else ~/.config/zelt. The one file
// serves the current user on any host. A file that is missing, does not parse, or whose top level
// is not an object counts as an absent domain.

#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"

#include <optional>
#include <string>
#include <string_view>

namespace Zelt::Platform {

class Preferences {
public:
    // The keys of the domain as Strings in document order; null when the domain is absent or empty.
    [[nodiscard]] static Ref<Array> copyKeyList(std::string_view domain);
    // The values of those keys that the domain holds (null values and non-String keys are skipped);
    // null when the keys are null or the domain is absent.
    [[nodiscard]] static Ref<Dictionary> copyMultiple(const Array* keys, std::string_view domain);

    // The file of a domain; none when the name could leave the folder ("", ".", "..", a '/')
    // or no folder can be found.
    static std::optional<std::string> pathForDomain(std::string_view domain);

    // Converts a document: object -> Dictionary (String keys, document order), array -> Array,
    // string -> String, integer -> Number (integer), real -> Number (double), bool -> Boolean,
    // null -> left out. Null when the text does not parse, nests too deeply, or is not an object.
    [[nodiscard]] static Ref<Dictionary> createDictionaryFromDocument(std::string_view text);

    // Deepest nesting of objects and arrays a document may have.
    static constexpr int kMaximumDepth = 256;
};

} // namespace Zelt::Platform
