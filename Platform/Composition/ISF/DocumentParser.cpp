/*
 * Turns the text of an ISF shader into a filled Document: it cuts out the leading comment, parses
 * it as JSON, checks the sections and hands the code behind it to the Translator. The sections
 * build on one another: inputs come first, then the size variables made from them, then targets
 * and passes, then imported images, because later steps check names and expressions against what
 * the document already holds. Steps report failure through fail, and parse copies the message out
 * at its single exit. A failed parse leaves the document partly filled, so the caller must drop
 * it.
 */
#include "Platform/Composition/ISF/DocumentParser.h"

#include "Platform/Composition/Document/GlslMacroExpansion.h"
#include "Platform/Composition/Document/MessageText.h"
#include "Platform/Composition/ISF/PngReader.h"
#include "Platform/Composition/ISF/Translator.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/RegularFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace Zelt::Platform::Isf {
namespace {

using Json = nlohmann::json;

// Names that the translated shaders declare themselves.
constexpr std::string_view kBuiltinNames[] = {
    "PASSINDEX",         "RENDERSIZE",    "TIME",         "TIMEDELTA",    "DATE", "FRAMEINDEX",
    "isf_FragNormCoord", "isf_FragColor", "isf_FragData", "isf_position", "main",
};

struct TypeName {
    std::string_view text;
    InputType type;
};

// parseInput compares these exactly, case included. A type without an entry here is refused as
// unknown, so a new InputType needs one.
constexpr TypeName kTypeNames[] = {
    {"event", InputType::Event}, {"bool", InputType::Bool},       {"long", InputType::Long},
    {"float", InputType::Float}, {"point2D", InputType::Point2D}, {"color", InputType::Color},
    {"image", InputType::Image}, {"audio", InputType::Audio},     {"audioFFT", InputType::AudioFFT},
};

// Empty text is refused before text[0] is read. The casts to unsigned char are needed because the
// character functions are undefined for negative values, which bytes above 127 have where char is
// signed.
bool isIdentifier(std::string_view text) noexcept {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Line and column (both from 1) of a byte offset.
std::pair<int, int> lineColumn(std::string_view text, size_t offset) noexcept {
    offset = std::min(offset, text.size());
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, static_cast<int>(offset - lineStart) + 1};
}

// Booleans count as 1 and 0, so a header may write true where a number is wanted. Strings are not
// converted, not even "1.5"; the caller gets nothing and reports the error.
std::optional<double> numberOf(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// PERSISTENT and FLOAT are written as booleans, numbers or, in some files, strings.
std::optional<bool> flagOf(const Json& value) {
    // null and the empty string mean false. Text is compared in lower case, so "YES" is true,
    // while "on" gives nothing and lets the caller refuse the value with its own message.
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (text == "true" || text == "yes" || text == "1") return true;
        if (text == "false" || text == "no" || text == "0" || text.empty()) return false;
    }
    return std::nullopt;
}

Ref<Object> makeVector(const std::vector<double>& components) {
    std::vector<Ref<Object>> elements;
    elements.reserve(components.size());
    for (double component : components)
        elements.emplace_back(Number::fromDouble(component));
    return Array::create(std::move(elements));
}

// A name of the header as messages show it: a long one is cut.
std::string shown(const std::string& name) {
    return name.size() <= 64 ? name
                             : name.substr(0, 64) + "... (" + std::to_string(name.size()) + " characters)";
}

std::string describe(const Json& value) {
    // Structured values are named, not printed: printing recurses, and a header may nest deeply.
    if (value.is_array()) return "an array of " + std::to_string(value.size());
    if (value.is_object()) return "an object";
    std::string text = value.dump();
    // Keeps the result at 40 characters: 37 from the value and three dots.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// translate asks only for non-sampler types, since it puts samplers in the image list. A long
// becomes a GLSL int of 32 bits, which matches the clamping of long values in parseInput.
const char* glslType(InputType type) noexcept {
    switch (type) {
    case InputType::Event:
    case InputType::Bool:
        return "bool";
    case InputType::Long:
        return "int";
    case InputType::Float:
        return "float";
    case InputType::Point2D:
        return "vec2";
    case InputType::Color:
        return "vec4";
    default:
        return "sampler2D";
    }
}

} // namespace

// The first message wins, so a later call cannot hide the original cause. Returning false lets a
// check end with return fail(...). mError is not cleared by parse, so a parser object serves one
// parse.
bool DocumentParser::fail(std::string message) {
    if (mError.empty()) mError = mName + ": " + std::move(message);
    return false;
}

bool DocumentParser::parse(std::string_view source, std::string_view vertexSource, Document& document,
                           std::string* error) {
    // Early returns stay inside the lambda, so the message is copied out in one place. error may
    // be null and is left untouched on success.
    const bool parsed = [&] {
        // createFromSource passes on texts that no file read has limited, so the size is checked
        // here before any scanning.
        if (source.size() > kMaxSourceSize || vertexSource.size() > kMaxSourceSize)
            return fail("the shader is larger than " + std::to_string(kMaxSourceSize) + " bytes");
        size_t pos = 0;
        // Skips a UTF-8 byte order mark, which the white space loop would stop at. pos stays an
        // offset into the whole source, so positions in later messages count from the start of the
        // file.
        if (source.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
        while (pos < source.size() && std::isspace(static_cast<unsigned char>(source[pos])))
            ++pos;
        // pos never exceeds the size, so substr cannot throw; an empty or all-blank source gives
        // an empty piece and fails here.
        if (source.substr(pos, 2) != "/*")
            return fail(
                "no ISF header: the file must start with a comment holding a JSON object, /*{ ... }*/");
        const size_t end = source.find("*/", pos + 2);
        if (end == std::string_view::npos) {
            const auto [line, column] = lineColumn(source, pos);
            return fail("line " + std::to_string(line) + ", column " + std::to_string(column) +
                        ": the header comment is not closed");
        }
        Json json;
        if (!parseJson(source, pos + 2, end, json)) return false;
        if (!parseHeader(json, document)) return false;
        const int codeLine = lineColumn(source, end).first;
        return translate(source.substr(end + 2), codeLine, vertexSource, document);
    }();
    if (!parsed && error) *error = mError;
    return parsed;
}

bool DocumentParser::parseJson(std::string_view source, size_t start, size_t end, Json& json) {
    try {
        // The last two arguments ask for exceptions and for comments in the JSON to be ignored.
        // Only // comments can be used there, because the end of a block comment would already
        // have ended the header.
        json = Json::parse(source.begin() + static_cast<ptrdiff_t>(start),
                           source.begin() + static_cast<ptrdiff_t>(end), nullptr, true, true);
        return true;
    } catch (const Json::parse_error& e) {
        // The parser counts from the start of the JSON text; messages count from the file's.
        const size_t offset = start + (e.byte > 0 ? e.byte - 1 : 0);
        // byte counts from 1, and 0 is taken as the start. With the JSON at offset 2 and byte 5,
        // the place is 2 + 4 = 6, which is column 7 on the first line. The min keeps an error at
        // the end of the JSON text from pointing into the shader code.
        const auto [line, column] = lineColumn(source, std::min(offset, end));
        std::string detail = e.what();
        // Drops the library's prefix with its error id and its own position, which would
        // contradict the one computed above. If the expected words are not found, the text is kept
        // whole.
        const size_t colon = detail.find(": ", detail.find("parse error"));
        if (colon != std::string::npos) detail = detail.substr(colon + 2);
        return fail("line " + std::to_string(line) + ", column " + std::to_string(column) +
                    ": bad JSON in the header: " + cutForMessage(detail));
    } catch (const Json::exception&) {
        // A number too large for a double is reported apart from syntax errors, without a place.
        return fail("bad JSON in the header: a number is out of range");
    }
}

// A DESCRIPTION, CREDIT or VSN of the wrong type is left empty without an error, whereas an ISFVSN
// that is present must start with a digit.
bool DocumentParser::parseHeader(const Json& json, Document& document) {
    if (!json.is_object()) return fail("the header is not a JSON object");
    const auto versionText = [](const Json& value) -> std::string {
        if (value.is_string()) return value.get<std::string>();
        if (value.is_number()) return value.dump();
        return {};
    };
    if (const auto found = json.find("ISFVSN"); found != json.end()) {
        document.mIsfVersion = versionText(*found);
        // The empty test comes first because it guards the read of the first character; it also
        // catches values that are neither text nor number. atoi then stops at the dot, so "2.0"
        // gives 2. Without the key, mVersion keeps its initial 1.
        if (document.mIsfVersion.empty() ||
            !std::isdigit(static_cast<unsigned char>(document.mIsfVersion[0])))
            return fail("ISFVSN must be a version such as \"2.0\", not " + describe(*found));
        document.mVersion = std::atoi(document.mIsfVersion.c_str());
    }
    if (const auto found = json.find("VSN"); found != json.end()) document.mFileVersion = versionText(*found);
    if (const auto found = json.find("DESCRIPTION"); found != json.end() && found->is_string())
        document.mDescription = found->get<std::string>();
    if (const auto found = json.find("CREDIT"); found != json.end() && found->is_string())
        document.mCredit = found->get<std::string>();
    if (const auto found = json.find("CATEGORIES"); found != json.end()) {
        const Json& categories = *found;
        // A single string counts as a list of one, and array entries that are not strings are
        // skipped.
        if (categories.is_string()) {
            document.mCategories.push_back(categories.get<std::string>());
        } else if (categories.is_array()) {
            for (const Json& category : categories)
                if (category.is_string()) document.mCategories.push_back(category.get<std::string>());
        } else if (!categories.is_null()) {
            return fail("CATEGORIES must be an array of strings");
        }
    }
    if (const auto found = json.find("INPUTS"); found != json.end() && !found->is_null()) {
        if (!found->is_array()) return fail("INPUTS must be an array of input descriptions");
        // The index goes along so that messages can number an input whose name is not known yet.
        for (size_t i = 0; i < found->size(); ++i)
            if (!parseInput((*found)[i], i, document)) return false;
    }
    // Must be complete before any size expression is parsed: parseSize resolves names against this
    // list and relies on input i being variable 2 + i.
    document.mExpressionVariables = {"WIDTH", "HEIGHT"};
    for (const Input& input : document.mInputs)
        document.mExpressionVariables.push_back(input.name);
    if (!parseTargetsAndPasses(json, document)) return false;
    return parseImported(json, document);
}

// Inputs, targets and imported images become globals of the same shader, so they share one set of
// names. The test sees only what is already stored, so it must run before the new item is added.
bool DocumentParser::checkName(const std::string& name, const std::string& what, const Document& document) {
    if (!isIdentifier(name))
        return fail(what + ": the name " + Expression::excerpt(name, 0) +
                    " is not a shader identifier (letters, digits and _)");
    // GLSL reserves the gl_ prefix, and a header name equal to a listed one would clash with the
    // declarations of the translated shader.
    if (name.starts_with("gl_") ||
        std::find(std::begin(kBuiltinNames), std::end(kBuiltinNames), name) != std::end(kBuiltinNames))
        return fail(what + ": the name '" + name + "' is reserved");
    const bool taken = document.findInput(name) ||
                       std::any_of(document.mTargets.begin(), document.mTargets.end(),
                                   [&](const Target& t) { return t.name == name; }) ||
                       std::any_of(document.mImported.begin(), document.mImported.end(),
                                   [&](const ImportedImage& image) { return image.name == name; });
    if (taken) return fail(what + ": the name '" + name + "' is used twice");
    return true;
}

// Builds the input in a local and appends it as the last step, so checkName cannot find the
// input's own name. Appending keeps the header's order, on which the numbering of the expression
// variables rests.
bool DocumentParser::parseInput(const Json& json, size_t index, Document& document) {
    std::string what = "input " + std::to_string(index + 1);
    if (!json.is_object()) return fail(what + " is not a JSON object");
    const auto name = json.find("NAME");
    if (name == json.end() || !name->is_string()) return fail(what + " has no NAME string");
    Input input;
    input.name = name->get<std::string>();
    what = "input '" + shown(input.name) + "'";
    if (!checkName(input.name, what, document)) return false;

    const auto type = json.find("TYPE");
    if (type == json.end() || !type->is_string()) return fail(what + " has no TYPE string");
    const std::string typeText = type->get<std::string>();
    const auto known = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                    [&](const TypeName& entry) { return entry.text == typeText; });
    if (known == std::end(kTypeNames))
        return fail(what + ": unknown TYPE '" + typeText +
                    "' (expected event, bool, long, float, point2D, color, image, audio or audioFFT)");
    input.type = known->type;
    if (const auto label = json.find("LABEL"); label != json.end() && label->is_string())
        input.label = label->get<std::string>();

    // Reads DEFAULT, MIN, MAX or IDENTITY in the input's type; absent or null leaves out empty.
    const auto value = [&](const char* key, Ref<Object>& out) -> bool {
        // An absent key is a success that leaves out null, which lets the fallback further down
        // tell a missing default from a given one.
        const auto found = json.find(key);
        if (found == json.end() || found->is_null()) return true;
        const Json& item = *found;
        switch (input.type) {
        case InputType::Event:
        case InputType::Bool: {
            const auto flag = flagOf(item);
            if (!flag) return fail(what + ": " + key + " must be true or false, not " + describe(item));
            out = Boolean::create(*flag);
            return true;
        }
        case InputType::Long: {
            const auto number = numberOf(item);
            if (!number || !std::isfinite(*number))
                return fail(what + ": " + key + " must be a number, not " + describe(item));
            // Clamping before rounding keeps the value in 32 bits: 3000000000 becomes 2147483647.
            // Halves round away from zero, so 2.5 becomes 3.
            out = Number::fromInt(std::llround(std::clamp(*number, -2147483648.0, 2147483647.0)));
            return true;
        }
        case InputType::Float: {
            const auto number = numberOf(item);
            if (!number) return fail(what + ": " + key + " must be a number, not " + describe(item));
            out = Number::fromDouble(*number);
            return true;
        }
        case InputType::Point2D:
        case InputType::Color: {
            const bool color = input.type == InputType::Color;
            const size_t least = color ? 3 : 2;
            const size_t most = color ? 4 : 2;
            std::vector<double> components;
            // A wrong length leaves components empty and a non-number ends the loop early, so the
            // one test below catches both: the colour [1, 0, 0, "x"] gives three components for
            // four items and is refused.
            if (item.is_array() && item.size() >= least && item.size() <= most) {
                for (const Json& component : item) {
                    const auto number = numberOf(component);
                    if (!number) break;
                    components.push_back(*number);
                }
            }
            if (components.size() < least || components.size() != item.size())
                return fail(what + ": " + key + " must be an array of " +
                            (color ? "3 or 4 numbers (r, g, b, a)" : "2 numbers (x, y)") + ", not " +
                            describe(item));
            // A colour given without alpha is opaque: [1, 0, 0] is stored as [1, 0, 0, 1].
            if (color && components.size() == 3) components.push_back(1.0);
            out = makeVector(components);
            return true;
        }
        default:
            return true; // samplers carry no values (MAX of audio inputs is read below)
        }
    };
    if (!isSamplerType(input.type)) {
        if (!value("DEFAULT", input.defaultValue) || !value("MIN", input.minValue) ||
            !value("MAX", input.maxValue) || !value("IDENTITY", input.identityValue))
            return false;
    }

    if (input.type == InputType::Long) {
        const auto values = json.find("VALUES");
        if (values != json.end() && !values->is_null()) {
            if (!values->is_array()) return fail(what + ": VALUES must be an array of numbers");
            for (const Json& item : *values) {
                const auto number = numberOf(item);
                if (!number || !std::isfinite(*number))
                    return fail(what + ": VALUES must be an array of numbers, not " + describe(item));
                // Clamped and rounded in the same way as DEFAULT, so equal numbers in the header
                // stay equal here.
                input.values.push_back(
                    static_cast<int32_t>(std::llround(std::clamp(*number, -2147483648.0, 2147483647.0))));
            }
        }
        const auto labels = json.find("LABELS");
        if (labels != json.end() && labels->is_array()) {
            // A label that is not a string is kept as short text instead of being skipped, so the
            // labels after it still line up with their values.
            for (const Json& item : *labels)
                input.labels.push_back(item.is_string() ? item.get<std::string>() : describe(item));
        }
        // Files in use have lists of different lengths; the values decide, missing labels show them.
        input.labels.resize(std::min(input.labels.size(), input.values.size()));
        // With VALUES [0, 1, 2] and LABELS ["Off"], the labels become "Off", "1" and "2". Without
        // values no label is left.
        for (size_t i = input.labels.size(); i < input.values.size(); ++i)
            input.labels.push_back(std::to_string(input.values[i]));
    }

    if (input.type == InputType::Audio || input.type == InputType::AudioFFT) {
        if (const auto max = json.find("MAX"); max != json.end() && !max->is_null()) {
            const auto number = numberOf(*max);
            // The negated comparison would refuse a NaN as well, which a plain "less than 1" would
            // let through. The cast below cuts a fraction off, so 256.7 gives 256 samples.
            if (!number || !(*number >= 1.0) || *number > kMaxAudioSamples)
                return fail(what + ": MAX (the number of samples) must be a number from 1 to " +
                            std::to_string(kMaxAudioSamples) + ", not " + describe(*max));
            input.audioSamples = static_cast<int32_t>(*number);
        }
    }

    // Gives each non-sampler input a default, so readers of the document need no null check. A
    // long takes the first of VALUES, else MIN, else 0; the order matters because 0 need not be
    // among the listed values.
    if (!input.defaultValue && !isSamplerType(input.type)) {
        switch (input.type) {
        case InputType::Event:
        case InputType::Bool:
            input.defaultValue = Boolean::create(false);
            break;
        case InputType::Long:
            if (!input.values.empty())
                input.defaultValue = Number::fromInt(input.values.front());
            else if (input.minValue)
                input.defaultValue = Number::fromInt(cast<Number>(input.minValue.get())->int64Value());
            else
                input.defaultValue = Number::fromInt(0);
            break;
        case InputType::Float: {
            // 0 unless the range excludes it.
            double fallback = 0.0;
            // A MIN of 0.5 raises the 0 to 0.5, and a MAX of -1 lowers it to -1; a range that
            // holds 0, such as -2 to 2, leaves it alone.
            if (input.minValue)
                fallback = std::max(fallback, cast<Number>(input.minValue.get())->doubleValue());
            if (input.maxValue)
                fallback = std::min(fallback, cast<Number>(input.maxValue.get())->doubleValue());
            input.defaultValue = Number::fromDouble(fallback);
            break;
        }
        case InputType::Point2D:
            input.defaultValue = makeVector({0.0, 0.0});
            break;
        case InputType::Color:
            input.defaultValue = makeVector({0.0, 0.0, 0.0, 1.0});
            break;
        default:
            break;
        }
    }
    document.mInputs.push_back(std::move(input));
    return true;
}

bool DocumentParser::parseSize(const Json& value, const std::string& what, std::optional<Expression>& out,
                               const Document& document) {
    // null counts as absent and leaves out empty, so a size from PERSISTENT_BUFFERS or the render
    // size can still apply.
    if (value.is_null()) return true;
    // A plain number goes through the expression parser as text, so 512 and "512" mean the same.
    std::string text;
    if (value.is_string())
        text = value.get<std::string>();
    else if (value.is_number())
        text = value.dump();
    else
        return fail(what + " must be an expression string, not " + describe(value));
    std::string message;
    size_t position = 0;
    out = Expression::parse(text, document.mExpressionVariables, &message, &position);
    if (!out) return fail(what + " " + Expression::excerpt(text, position) + ": " + message);
    // Only single numbers can stand in an expression, so points, colours and samplers are refused,
    // but only when the expression uses them. With the inputs level and tint, tint is input 1 and
    // therefore variable 3.
    for (size_t i = 0; i < document.mInputs.size(); ++i) {
        const Input& input = document.mInputs[i];
        const bool scalar = input.type == InputType::Event || input.type == InputType::Bool ||
                            input.type == InputType::Long || input.type == InputType::Float;
        if (!scalar && out->uses(2 + i))
            return fail(what + " " + Expression::excerpt(text, 0) + " uses $" + input.name +
                        ", which is not a number");
    }
    return true;
}

bool DocumentParser::parseTargetsAndPasses(const Json& json, Document& document) {
    // Version 1 declared persistent buffers apart from the passes, possibly with their sizes.
    struct LegacySize {
        std::optional<Expression> width;
        std::optional<Expression> height;
    };
    // Grows in step with mTargets, one entry for each target, because addTarget alone appends to
    // either; the lookups by target index below rely on this.
    std::vector<LegacySize> legacySizes; // by target index
    // A known name returns its index, so that passes can share a target or refer to a persistent
    // buffer. This lookup must come before checkName, which would report the name as used twice.
    // -1 means that fail already holds the message.
    const auto addTarget = [&](const std::string& name, const std::string& what) -> ptrdiff_t {
        for (size_t i = 0; i < document.mTargets.size(); ++i)
            if (document.mTargets[i].name == name) return static_cast<ptrdiff_t>(i);
        if (!checkName(name, what, document)) return -1;
        document.mTargets.push_back(Target{name, false, false});
        legacySizes.emplace_back();
        return static_cast<ptrdiff_t>(document.mTargets.size() - 1);
    };

    if (const auto found = json.find("PERSISTENT_BUFFERS"); found != json.end() && !found->is_null()) {
        const Json& buffers = *found;
        const auto addPersistent = [&](const std::string& name, const Json* description) {
            const std::string what = "persistent buffer '" + shown(name) + "'";
            const ptrdiff_t index = addTarget(name, what);
            if (index < 0) return false;
            // The reference stays valid because nothing is appended to mTargets in the rest of
            // this lambda.
            Target& target = document.mTargets[static_cast<size_t>(index)];
            target.persistent = true;
            // Names from a string or an array come without a description: the buffer is
            // persistent, with 8-bit pixels and no size of its own.
            if (!description || !description->is_object()) return true;
            if (const auto f = description->find("FLOAT"); f != description->end()) {
                const auto flag = flagOf(*f);
                if (!flag) return fail(what + ": FLOAT must be true or false");
                target.floatPixels = *flag;
            }
            LegacySize& size = legacySizes[static_cast<size_t>(index)];
            if (const auto w = description->find("WIDTH"); w != description->end())
                if (!parseSize(*w, what + ": WIDTH", size.width, document)) return false;
            if (const auto h = description->find("HEIGHT"); h != description->end())
                if (!parseSize(*h, what + ": HEIGHT", size.height, document)) return false;
            return true;
        };
        if (buffers.is_string()) {
            if (!addPersistent(buffers.get<std::string>(), nullptr)) return false;
        } else if (buffers.is_array()) {
            for (const Json& item : buffers) {
                if (!item.is_string()) return fail("PERSISTENT_BUFFERS must list buffer names");
                if (!addPersistent(item.get<std::string>(), nullptr)) return false;
            }
        } else if (buffers.is_object()) {
            // The JSON library keeps object keys sorted, so these targets are numbered in the
            // order of their names, not in that of the file.
            for (const auto& [name, description] : buffers.items())
                if (!addPersistent(name, &description)) return false;
        } else {
            return fail("PERSISTENT_BUFFERS must be an array of names or a dictionary of buffers");
        }
    }

    // Passes are read after the persistent buffers, so a TARGET that names one finds it together
    // with its sizes.
    const auto found = json.find("PASSES");
    if (found != json.end() && !found->is_null() && !found->is_array())
        return fail("PASSES must be an array of pass descriptions");
    if (found != json.end() && found->is_array()) {
        for (size_t i = 0; i < found->size(); ++i) {
            const Json& item = (*found)[i];
            const std::string what = "pass " + std::to_string(i + 1);
            if (!item.is_object()) return fail(what + " is not a JSON object");
            Pass pass;
            if (const auto target = item.find("TARGET"); target != item.end() && !target->is_null()) {
                if (!target->is_string()) return fail(what + ": TARGET must be a buffer name");
                const std::string name = target->get<std::string>();
                // An empty TARGET counts as none, and the pass keeps its target of -1.
                if (!name.empty()) {
                    const ptrdiff_t index = addTarget(name, what);
                    if (index < 0) return false;
                    pass.target = static_cast<int32_t>(index);
                }
            }
            // A flag is validated even where it has no effect. It can only switch a property on:
            // when two passes share a target, one true is enough, and a false does not undo what
            // PERSISTENT_BUFFERS set.
            for (const char* key : {"PERSISTENT", "FLOAT"}) {
                const auto flagValue = item.find(key);
                if (flagValue == item.end()) continue;
                const auto flag = flagOf(*flagValue);
                if (!flag)
                    return fail(what + ": " + key + " must be true or false, not " + describe(*flagValue));
                if (!*flag) continue;
                if (pass.target < 0) continue; // nothing to keep: the pass draws the output
                Target& target = document.mTargets[static_cast<size_t>(pass.target)];
                (std::string_view(key) == "PERSISTENT" ? target.persistent : target.floatPixels) = true;
            }
            if (const auto w = item.find("WIDTH"); w != item.end())
                if (!parseSize(*w, what + ": WIDTH", pass.width, document)) return false;
            if (const auto h = item.find("HEIGHT"); h != item.end())
                if (!parseSize(*h, what + ": HEIGHT", pass.height, document)) return false;
            if (pass.target >= 0) {
                // A size given in the pass wins. Each dimension is filled in separately, so a pass
                // with only a WIDTH still takes its HEIGHT from the buffer's description.
                const LegacySize& legacy = legacySizes[static_cast<size_t>(pass.target)];
                if (!pass.width && legacy.width) pass.width = legacy.width;
                if (!pass.height && legacy.height) pass.height = legacy.height;
            }
            document.mPasses.push_back(std::move(pass));
        }
    }
    // Covers an absent, null or empty PASSES alike: the document then has a single pass with no
    // target and no size.
    if (document.mPasses.empty()) document.mPasses.emplace_back();
    return true;
}

bool DocumentParser::parseImported(const Json& json, Document& document) {
    const auto found = json.find("IMPORTED");
    if (found == json.end() || found->is_null()) return true;
    // A description of any other shape gives an empty path, which importImage refuses.
    const auto pathOf = [](const Json& description) -> std::string {
        if (description.is_string()) return description.get<std::string>();
        if (description.is_object()) {
            const auto path = description.find("PATH");
            if (path != description.end() && path->is_string()) return path->get<std::string>();
        }
        return {};
    };
    if (found->is_object()) {
        for (const auto& [name, description] : found->items())
            if (!importImage(name, pathOf(description), document)) return false;
        return true;
    }
    if (found->is_array()) {
        for (const Json& description : *found) {
            // find is used only on objects. For anything else name is a mere filler, and the first
            // test below fails the parse before it is looked at.
            const auto name = description.is_object() ? description.find("NAME") : description.end();
            if (!description.is_object() || name == description.end() || !name->is_string())
                return fail("IMPORTED entries must have a NAME and a PATH");
            if (!importImage(name->get<std::string>(), pathOf(description), document)) return false;
        }
        return true;
    }
    return fail("IMPORTED must be a dictionary of images");
}

// Tests run from cheap to costly: the name, the path as text, the path on disk, and only then the
// read and the decoding. The image is stored as the last step, once its pixels are there.
bool DocumentParser::importImage(const std::string& name, const std::string& path, Document& document) {
    namespace fs = std::filesystem;
    const std::string what = "IMPORTED '" + shown(name) + "'";
    if (!checkName(name, what, document)) return false;
    if (path.empty()) return fail(what + " has no PATH");
    if (mFolder.empty()) return fail(what + ": images can only be imported by a shader read from a file");
    const fs::path relative(path);
    if (relative.is_absolute())
        return fail(what + ": the path '" + path +
                    "' is absolute; imported images must lie in the shader's folder");
    // This test works on the text alone, without the disk: "a/../b.png" becomes "b.png" and
    // passes, while "../b.png" keeps its leading ".." and is refused.
    const fs::path normal = relative.lexically_normal();
    if (normal.empty() || *normal.begin() == "..")
        return fail(what + ": the path '" + path + "' leaves the shader's folder");
    // Symbolic links must not lead out either.
    std::error_code failure;
    // The folder has its links resolved as well; otherwise a folder reached through a link would
    // not match the resolved image path in the comparison below.
    const fs::path folder = fs::canonical(mFolder, failure);
    if (failure) return fail(what + ": the shader's folder cannot be resolved: " + failure.message());
    // The weak form accepts a path whose last parts do not exist, so a missing picture is reported
    // by the read below and not as an unresolvable path.
    const fs::path resolved = fs::weakly_canonical(folder / normal, failure);
    if (failure) return fail(what + ": the path '" + path + "' cannot be resolved: " + failure.message());
    // If the folder is /s and /s/pics links to /t, then pics/a.png resolves to /t/a.png. Relative
    // to /s that is ../t/a.png, so it is refused.
    const fs::path inside = resolved.lexically_relative(folder);
    if (inside.empty() || *inside.begin() == "..")
        return fail(what + ": the path '" + path + "' leaves the shader's folder");

    ImportedImage image;
    image.name = name;
    image.path = resolved.string();
    // Read without blocking: a FIFO in the place of a picture is refused, not waited on.
    RegularFileOptions options;
    options.maximumSize = kMaxImportFileSize;
    // Existing links were followed above, so one still found here, such as a dangling one, is
    // refused.
    options.refuseSymbolicLink = true;
    std::string message;
    const std::optional<std::string> bytes = readRegularFile(image.path, options, &message);
    if (!bytes) return fail(what + ": cannot read PNG, " + message);
    if (!PngReader::decode(*bytes, image.path, mBudget.pixelsLeft, image.width, image.height, image.rgba,
                           &message))
        return fail(what + ": " + message);
    // The sides are widened before multiplying, since 65536 by 65536 does not fit in 32 bits. The
    // subtraction relies on decode having kept the picture within pixelsLeft. A picture that fails
    // to decode ends the parse before this point and takes nothing from the budget.
    mBudget.pixelsLeft -= static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    document.mImported.push_back(std::move(image));
    return true;
}

bool DocumentParser::translate(std::string_view code, int firstLine, std::string_view vertexSource,
                               Document& document) {
    // Sampler inputs, pass targets and imported images go into one list, because the shader reads
    // them all as images; the other inputs become plain uniforms with their GLSL type.
    ShaderInterface interface;
    for (const Input& input : document.mInputs) {
        if (isSamplerType(input.type))
            interface.images.push_back(input.name);
        else
            interface.uniforms.push_back({glslType(input.type), input.name});
    }
    for (const Target& target : document.mTargets)
        interface.images.push_back(target.name);
    for (const ImportedImage& image : document.mImported)
        interface.images.push_back(image.name);

    // The built-in uniforms, one per input, four per image (sampler, size, rectangle, flip).
    const size_t uniforms = 6 + interface.uniforms.size() + 4 * interface.images.size();
    // Two floats, one image input and one target make 6 + 2 + 4 * 2 = 16 uniforms. Counting here
    // refuses an overlong header before any translation work.
    if (uniforms > kMaxProgramUniforms)
        return fail("the header declares " + std::to_string(uniforms) +
                    " uniforms; a program may have at most " + std::to_string(kMaxProgramUniforms));

    // A vertex text of white space alone, such as an empty .vs file, counts as absent: the
    // translator gets empty text and the document does not claim a custom vertex shader.
    const bool customVertex = std::any_of(vertexSource.begin(), vertexSource.end(), [](char c) {
        return !std::isspace(static_cast<unsigned char>(c));
    });
    TranslatedShaders shaders;
    std::string message;
    if (!Translator::translate(interface, code, firstLine, customVertex ? vertexSource : std::string_view(),
                               shaders, &message))
        return fail(message);
    // The check runs on the translated texts, not on the input, because those are what will be
    // compiled. The prefix tells which of the two shaders the message is about.
    if (!checkGlslMacroExpansion(shaders.fragment, kMaxExpandedShaderSource, &message))
        return fail("fragment shader: " + message);
    if (!checkGlslMacroExpansion(shaders.vertex, kMaxExpandedShaderSource, &message))
        return fail("vertex shader: " + message);
    // The sources are stored only after both have passed, and moved because the local copies are
    // not needed again.
    document.mVertexShader = std::move(shaders.vertex);
    document.mFragmentShader = std::move(shaders.fragment);
    document.mHasCustomVertexShader = customVertex;
    return true;
}

} // namespace Zelt::Platform::Isf
