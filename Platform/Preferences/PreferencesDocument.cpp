// Conversion of a domain document into platform values.

#include "Platform/Preferences/Preferences.h"

#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace Zelt::Platform {

namespace {

using Json = nlohmann::ordered_json;

// Null for a JSON null (the caller leaves it out) and when the nesting is too deep, which `tooDeep`
// then reports. The depth bound keeps the recursion here, and the destruction of the result,
// within a small stack.
Ref<Object> convert(const Json& value, int depth, bool& tooDeep);

Ref<Object> convertObject(const Json& value, int depth, bool& tooDeep) {
    auto dictionary = MutableDictionary::create();
    for (auto it = value.begin(); it != value.end(); ++it) {
        Ref<Object> converted = convert(it.value(), depth + 1, tooDeep);
        if (tooDeep) return nullptr;
        if (converted) dictionary->set(it.key(), std::move(converted));
    }
    return Dictionary::createCopy(dictionary.get());
}

Ref<Object> convertArray(const Json& value, int depth, bool& tooDeep) {
    std::vector<Ref<Object>> elements;
    elements.reserve(value.size());
    for (const Json& element : value) {
        Ref<Object> converted = convert(element, depth + 1, tooDeep);
        if (tooDeep) return nullptr;
        if (converted) elements.push_back(std::move(converted));
    }
    return Array::create(std::move(elements));
}

Ref<Object> convert(const Json& value, int depth, bool& tooDeep) {
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array:
        if (depth >= Preferences::kMaximumDepth) {
            tooDeep = true;
            return nullptr;
        }
        return value.is_object() ? convertObject(value, depth, tooDeep) : convertArray(value, depth, tooDeep);
    case Json::value_t::string:
        return String::create(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return Boolean::create(value.get<bool>());
    case Json::value_t::number_integer:
        return Number::fromInt(value.get<int64_t>());
    case Json::value_t::number_unsigned: {
        // Beyond the signed range only a floating value keeps the magnitude.
        const auto unsignedValue = value.get<uint64_t>();
        if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return Number::fromDouble(static_cast<double>(unsignedValue));
        return Number::fromInt(static_cast<int64_t>(unsignedValue));
    }
    case Json::value_t::number_float:
        return Number::fromDouble(value.get<double>());
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return nullptr;
}

} // namespace

Ref<Dictionary> Preferences::createDictionaryFromDocument(std::string_view text) {
    // The parser takes a NUL byte for the end of the input; JSON text holds none, and whatever
    // followed one would be ignored unseen.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    // No exceptions: a document that does not parse yields a discarded value.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return nullptr;
    bool tooDeep = false;
    Ref<Object> converted = convert(document, 0, tooDeep);
    if (tooDeep) return nullptr;
    return Ref<Dictionary>::adopt(cast<Dictionary>(converted.detach()));
}

} // namespace Zelt::Platform
