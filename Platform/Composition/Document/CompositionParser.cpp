/*
 * Turns a composition, either JSON text or a bare ISF shader, into a CompositionDocument, or into
 * null and one error message. A Parser serves one document: it reads the published inputs, then
 * the patches with their nested macros, then the outputs, and throws ParseFailure at the first
 * fault, which guarded() turns into the null result. References are merely split into names while
 * they are read; checkScope() tests them at the end, once the patches and ports of the scope are
 * known. A patch's input ports must be final before its bindings are read, because a binding
 * stores a port index.
 */
#include "Platform/Composition/Document/CompositionParser.h"

#include "Platform/Composition/Document/CompositionFolder.h"
#include "Platform/Composition/Document/GlslMacroExpansion.h"
#include "Platform/Composition/Document/LoadLimits.h"
#include "Platform/Composition/Document/MessageText.h"
#include "Platform/Composition/Document/PatchClass.h"
#include "Platform/Composition/Render/ShaderSource.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

namespace Zelt::Platform {

namespace {

using json = nlohmann::json;

// Carries a finished message, path included. It does not derive from std::exception, so guarded()
// can tell it from library exceptions, whose text still needs the path in front.
struct ParseFailure {
    std::string message;
};

// Bounds that keep the recursive walks over patches (here, in the render plan and the patch tree)
// shallow whatever a file holds; real compositions stay far below them.
constexpr size_t kMaximumPatches = 1024;
// Counts macros inside macros: a macro at level 32 may still hold a "patches" list, one at level
// 33 may not.
constexpr size_t kMaximumMacroDepth = 32;

// The cast to unsigned char is needed because the <cctype> functions are undefined for negative
// char values. Neither '.' nor '@' can occur in a key, which is what lets parseReference() split a
// reference without escapes.
bool isKey(std::string_view text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Like isKey(), but '-' is allowed after the first character. Keeping '.' and '/' out matters: '.'
// separates patch and port in a reference, and '/' joins ids in qualifiedId.
bool isPatchId(std::string_view text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// A name or text of the document quoted in a message; a long one is cut (with its length) so that
// a hostile document cannot flood the error output.
std::string quote(std::string_view text) {
    // A text of 64 bytes is quoted whole; one of 65 is cut to its first 64 and followed by its
    // length, "(65 characters)". The count is in bytes.
    constexpr size_t kMaxQuoted = 64;
    if (text.size() <= kMaxQuoted) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, kMaxQuoted)) + "...\" (" + std::to_string(text.size()) +
           " characters)";
}

// Containers are described by their shape and not their content, so a large array adds a few words
// to a message and not its elements.
std::string describeJson(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "the string " + quote(value.get<std::string>());
    case json::value_t::array:
        return "an array of " + std::to_string(value.size()) + (value.size() == 1 ? " element" : " elements");
    case json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

const char* expectedFor(CompositionValueType type) {
    switch (type) {
    case CompositionValueType::Image:
        return "an image connection (\"@key\" or \"patch.outputImage\")";
    case CompositionValueType::Number:
        return "a number";
    case CompositionValueType::Index:
        return "an index (a number)";
    case CompositionValueType::Boolean:
        return "a boolean or a number";
    case CompositionValueType::Color:
        return "a color (an array of 3 or 4 numbers)";
    case CompositionValueType::Point:
        return "a point (an array of 2 numbers)";
    case CompositionValueType::String:
        return "a string";
    }
    // Reached for a value outside the enumeration; the switch has no default, so a compiler can
    // warn when a new type is not handled.
    return "a value";
}

std::string withArticle(CompositionValueType type) {
    if (type == CompositionValueType::Image) return "an image";
    if (type == CompositionValueType::Index) return "an index";
    return std::string("a ") + compositionValueTypeName(type);
}

// A literal JSON value as a platform object; null for null, objects and nested arrays.
Ref<Object> literalFromJson(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return Boolean::create(value.get<bool>());
    // The JSON library stores a parsed negative whole number as a signed integer and a
    // non-negative one as unsigned, so -3 arrives here and 3 in the next case.
    case json::value_t::number_integer:
        return Number::fromInt(value.get<int64_t>());
    case json::value_t::number_unsigned:
        // Goes through double because a uint64_t above the int64_t range would not fit fromInt().
        // Whole numbers above 2^53 may be rounded.
        return Number::fromDouble(static_cast<double>(value.get<uint64_t>()));
    case json::value_t::number_float:
        return Number::fromDouble(value.get<double>());
    case json::value_t::string:
        return String::create(value.get<std::string>());
    case json::value_t::array: {
        // Values are vectors of scalars; nested arrays fit no port, and refusing them here keeps
        // the conversion free of recursion.
        std::vector<Ref<Object>> elements;
        for (const auto& element : value) {
            if (element.is_array() || element.is_object()) return nullptr;
            auto converted = literalFromJson(element);
            // One element without a platform object voids the whole array: [1, null] gives null,
            // while [1, true] gives an Array of a Number and a Boolean. Whether such a mix fits a
            // port is left to checkCompositionValue. An empty JSON array gives an empty Array.
            if (!converted) return nullptr;
            elements.push_back(std::move(converted));
        }
        return Array::create(std::move(elements));
    }
    default:
        return nullptr;
    }
}

// Audio and AudioFFT inputs reach an ISF shader as textures, so they become image ports like Image
// itself. Event shares the boolean type with Bool.
CompositionValueType portTypeForIsf(Isf::InputType type) {
    switch (type) {
    case Isf::InputType::Event:
    case Isf::InputType::Bool:
        return CompositionValueType::Boolean;
    case Isf::InputType::Long:
        return CompositionValueType::Index;
    case Isf::InputType::Float:
        return CompositionValueType::Number;
    case Isf::InputType::Point2D:
        return CompositionValueType::Point;
    case Isf::InputType::Color:
        return CompositionValueType::Color;
    case Isf::InputType::Image:
    case Isf::InputType::Audio:
    case Isf::InputType::AudioFFT:
        break;
    }
    return CompositionValueType::Image;
}

// Types not listed here, such as mat4 or ivec2, give nothing, and parseShader() then makes no port
// for the uniform. vec3 and vec4 share Color, which takes three or four numbers.
std::optional<CompositionValueType> portTypeForGlsl(std::string_view type) {
    if (type == "float") return CompositionValueType::Number;
    if (type == "int" || type == "uint") return CompositionValueType::Index;
    if (type == "bool") return CompositionValueType::Boolean;
    if (type == "vec2") return CompositionValueType::Point;
    if (type == "vec3" || type == "vec4") return CompositionValueType::Color;
    if (type == "sampler2D") return CompositionValueType::Image;
    return std::nullopt;
}

// The ports of an ISF document's inputs.
std::vector<CompositionPort> isfPorts(const Isf::Document& document) {
    std::vector<CompositionPort> ports;
    for (const auto& input : document.inputs()) {
        CompositionPort port;
        port.key = input.name;
        port.type = portTypeForIsf(input.type);
        if (port.type != CompositionValueType::Image) {
            // The port has no minimum or maximum yet, so the default is checked without a range;
            // parsePort() does it the other way round and sets the bounds first. A default that is
            // refused falls back to the zero of the type and does not fail the load.
            auto checked = checkCompositionValue(port, input.defaultValue.get());
            port.defaultValue =
                checked.accepted ? std::move(checked.value) : createCompositionZeroValue(port.type);
            if (port.type == CompositionValueType::Number || port.type == CompositionValueType::Index) {
                // A bound is taken over when it is a Number; anything else, including an absent
                // one, leaves the port open on that side.
                if (cast<Number>(input.minValue.get())) port.minimum = input.minValue.share();
                if (cast<Number>(input.maxValue.get())) port.maximum = input.maxValue.share();
            }
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

// One instance reads one document. The depth, the patch count and the import budget add up over
// the whole document, macros included, so an instance must not be reused for a second one. After a
// throw mDepth is not wound back, which does no harm because the parse ends there.
class Parser {
public:
    Parser(const std::string& path) : mPath(path), mFolder(path) {}

    std::unique_ptr<CompositionDocument> parseJson(std::string_view text) {
        json root;
        try {
            root = json::parse(text.begin(), text.end(), nullptr, true, true);
        } catch (const json::parse_error& error) {
            throw ParseFailure{syntaxMessage(text, error)};
        }
        if (!root.is_object()) fail("the document must be a JSON object, not " + describeJson(root));
        checkKeys(root, {"$schema", "version", "description", "inputs", "outputs", "patches"},
                  "the document");
        // A missing version is accepted. A present one must be a whole number: 1 passes, while 1.0
        // (stored as a float) and "1" (a string) are refused.
        if (root.contains("version") &&
            !(root["version"].is_number_integer() && root["version"].get<std::int64_t>() == 1))
            fail("unsupported \"version\" (this reader knows version 1)");

        auto document = newDocument();
        if (root.contains("description"))
            document->description = stringField(root, "description", "the document");
        if (root.contains("inputs"))
            document->inputs = parsePorts(root["inputs"], "published input", "the document's \"inputs\"");
        // Built once the inputs are complete; nothing below changes them, so the positions in the
        // index stay valid.
        document->inputIndex = PortIndex(document->inputs);
        if (root.contains("patches")) document->patches = parsePatches(root["patches"], "");
        if (root.contains("outputs"))
            document->outputs = parseOutputs(root["outputs"], "the document's \"outputs\"");
        // Must come last. A patch may refer to one further down the list, and the output ports of
        // a macro or the uniforms of a shader are known only after that patch has been read.
        checkScope(document->inputs, document->patches, document->outputs, "");
        return document;
    }

    // Builds by hand the document that a JSON file with a single ISF patch would give. The
    // shader's inputs are published under their own names and bound straight through: an input
    // "speed" becomes the document's input "speed" and the patch's binding "@speed". checkScope()
    // is not needed, since both ends of each binding come from the same port list.
    std::unique_ptr<CompositionDocument> parseBareIsf() {
        std::string error;
        auto isf = Isf::Document::createFromFile(mPath, &error);
        if (!isf) throw ParseFailure{error.empty() ? mPath + ": not an ISF shader" : error};
        auto document = newDocument();
        document->isBareIsf = true;
        document->description = isf->description();
        PatchSpec patch;
        patch.id = "isf";
        patch.qualifiedId = patch.id;
        patch.className = "ISF";
        patch.inputPorts = isfPorts(*isf);
        patch.outputPorts.push_back({std::string(kPatchOutputImageKey), CompositionValueType::Image});
        patch.sourceName = std::filesystem::path(mPath).filename().string();
        // Moved after isfPorts() and description() have read the document through this reference.
        patch.isf = std::move(isf);
        document->inputs = patch.inputPorts;
        document->inputIndex = PortIndex(document->inputs);
        for (size_t i = 0; i < patch.inputPorts.size(); ++i) {
            InputBinding binding;
            binding.kind = InputBinding::Kind::PublishedInput;
            binding.key = patch.inputPorts[i].key;
            // The binding's index is the port's position in inputPorts, the same numbering
            // parsePatch() stores.
            patch.bindings.push_back({i, std::move(binding)});
        }
        PublishedOutput output;
        output.port = {std::string(kPatchOutputImageKey), CompositionValueType::Image};
        output.source.kind = InputBinding::Kind::Connection;
        output.source.key = patch.id;
        output.source.port = kPatchOutputImageKey;
        document->outputs.push_back(std::move(output));
        // The output's source above copies patch.id, so the patch is moved away after that.
        document->patches.push_back(std::move(patch));
        return document;
    }

private:
    // Never returns, so the code after a failed test can count on the tested condition without an
    // else branch. Messages passed in leave out the path, which is added here.
    [[noreturn]] void fail(const std::string& message) const { throw ParseFailure{mPath + ": " + message}; }

    std::unique_ptr<CompositionDocument> newDocument() const {
        auto document = std::make_unique<CompositionDocument>();
        document->path = mPath;
        document->folder = mFolder.path();
        return document;
    }

    std::string syntaxMessage(std::string_view text, const json::parse_error& error) const {
        // The library's message reads "... at line L, column C: what"; keep its line and column,
        // else count them from the byte offset.
        const std::string_view what = error.what();
        const size_t at = what.find("at line ");
        if (at != std::string_view::npos) {
            unsigned line = 0;
            unsigned column = 0;
            int consumed = 0;
            // sscanf needs a terminated string, which a string_view does not promise.
            const std::string where(what.substr(at));
            if (std::sscanf(where.c_str(), "at line %u, column %u: %n", &line, &column, &consumed) == 2 &&
                consumed > 0)
                return mPath + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": invalid JSON: " +
                       cutForMessage(std::string_view(where).substr(static_cast<size_t>(consumed)));
        }
        size_t line = 1;
        size_t column = 1;
        // The library counts bytes from 1, so byte - 1 characters stand before the faulty one; 0
        // means the position is unknown and yields 1:1. For a brace, a newline, a space and a
        // faulty "x", byte is 4: three characters are walked and the result is 2:2, the place of
        // the "x". std::min keeps the walk inside the text when the fault is its end.
        const size_t end = std::min(text.size(), error.byte > 0 ? error.byte - 1 : 0);
        for (size_t i = 0; i < end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return mPath + ":" + std::to_string(line) + ":" + std::to_string(column) +
               ": invalid JSON: " + cutForMessage(what);
    }

    // Refusing unknown keys turns a misspelled optional key, such as "defualt", into an error;
    // otherwise the load would succeed with the setting silently missing.
    void checkKeys(const json& object, const std::vector<std::string_view>& allowed,
                   const std::string& where) const {
        for (const auto& item : object.items()) {
            if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end())
                fail(where + ": unknown key " + quote(item.key()));
        }
    }

    // The key must be present: operator[] on a const JSON object has no defined result for a
    // missing key. Callers test contains() first or, as with a shader's "file", have ruled out its
    // absence.
    std::string stringField(const json& object, const char* key, const std::string& where) const {
        const auto& value = object[key];
        if (!value.is_string())
            fail(where + ": " + quote(key) + " must be a string, not " + describeJson(value));
        return value.get<std::string>();
    }

    // One published input, or a declared uniform.
    CompositionPort parsePort(const json& entry, const std::string& kind) const {
        // Until the key is known, messages can name just the kind of entry; from "where" on they
        // name the entry itself. The key is quoted in "where" before isKey() has approved it,
        // which is why quote() limits its length.
        if (!entry.is_object()) fail(kind + " entries must be objects, not " + describeJson(entry));
        if (!entry.contains("key")) fail(kind + " without \"key\"");
        const std::string key = stringField(entry, "key", kind);
        const std::string where = kind + " " + quote(key);
        checkKeys(entry, {"key", "type", "default", "min", "max", "label", "description"}, where);
        if (!isKey(key)) fail(where + ": keys are letters, digits and '_', starting with a letter or '_'");
        if (!entry.contains("type")) fail(where + ": missing \"type\"");
        const std::string typeName = stringField(entry, "type", where);
        const auto type = compositionValueTypeFromName(typeName);
        if (!type)
            fail(where + ": unknown type " + quote(typeName) +
                 " (image, number, index, boolean, color, point, string)");
        CompositionPort port{key, *type};
        const bool numeric = *type == CompositionValueType::Number || *type == CompositionValueType::Index;
        // One loop serves both bounds; the second letter tells them apart, 'i' in "min" and 'a' in
        // "max". The bounds are set before the default is looked at because checkCompositionValue
        // receives the port with them.
        for (const char* bound : {"min", "max"}) {
            if (!entry.contains(bound)) continue;
            if (!numeric) fail(where + ": " + quote(bound) + " applies to number and index inputs only");
            if (!entry[bound].is_number()) fail(where + ": " + quote(bound) + " must be a number");
            (bound[1] == 'i' ? port.minimum : port.maximum) = Number::fromDouble(entry[bound].get<double>());
        }
        // Equal bounds are allowed; they leave one possible value.
        if (port.minimum && port.maximum &&
            cast<Number>(port.minimum.get())->doubleValue() > cast<Number>(port.maximum.get())->doubleValue())
            fail(where + ": \"min\" is greater than \"max\"");
        if (entry.contains("default")) {
            if (*type == CompositionValueType::Image) fail(where + ": image inputs have no default");
            auto literal = literalFromJson(entry["default"]);
            auto checked = checkCompositionValue(port, literal.get());
            if (!checked.accepted)
                fail(where + ": the default must be " + expectedFor(*type) + ", not " +
                     describeJson(entry["default"]));
            // The range is tested on the number as the document wrote it, not on checked.value,
            // which the check may have normalised. With "min" 0 and "max" 1 a default of 2 is
            // therefore reported as an error. Bounds are inclusive, and an absent bound is null
            // and skipped.
            if (const auto* number = numeric ? cast<Number>(literal.get()) : nullptr) {
                const auto* low = cast<Number>(port.minimum.get());
                const auto* high = cast<Number>(port.maximum.get());
                if ((low && number->doubleValue() < low->doubleValue()) ||
                    (high && number->doubleValue() > high->doubleValue()))
                    fail(where + ": the default lies outside [\"min\", \"max\"]");
            }
            port.defaultValue = std::move(checked.value);
        } else {
            // Without a written default the type's zero goes through the same check, with the
            // port's bounds already set, so the stored value has the same normal form as a given
            // one.
            auto zero = createCompositionZeroValue(*type);
            port.defaultValue = checkCompositionValue(port, zero.get()).value;
        }
        return port;
    }

    std::vector<CompositionPort> parsePorts(const json& list, const std::string& kind,
                                            const std::string& where) const {
        if (!list.is_array()) fail(where + " must be an array, not " + describeJson(list));
        std::vector<CompositionPort> ports;
        std::set<std::string> keys;
        for (const auto& entry : list) {
            auto port = parsePort(entry, kind);
            // A second port with the same key could never be reached, since lookups by key yield
            // one index. The key is copied into the set before the port is moved.
            if (!keys.insert(port.key).second) fail(kind + " " + quote(port.key) + " is listed twice");
            ports.push_back(std::move(port));
        }
        return ports;
    }

    // Reads the published outputs of the document or of a macro. The source is split into names
    // here; whether the patch and its port exist is settled by checkScope().
    std::vector<PublishedOutput> parseOutputs(const json& list, const std::string& where) const {
        if (!list.is_array()) fail(where + " must be an array, not " + describeJson(list));
        std::vector<PublishedOutput> outputs;
        std::set<std::string> keys;
        for (const auto& entry : list) {
            if (!entry.is_object())
                fail("published output entries must be objects, not " + describeJson(entry));
            if (!entry.contains("key")) fail("published output without \"key\"");
            const std::string key = stringField(entry, "key", "published output");
            const std::string outputWhere = "published output " + quote(key);
            checkKeys(entry, {"key", "type", "source", "label", "description"}, outputWhere);
            if (!isKey(key))
                fail(outputWhere + ": keys are letters, digits and '_', starting with a letter or '_'");
            if (!keys.insert(key).second) fail(outputWhere + " is listed twice");
            if (entry.contains("type") && stringField(entry, "type", outputWhere) != "image")
                fail(outputWhere + ": published outputs are images");
            if (!entry.contains("source")) fail(outputWhere + ": missing \"source\"");
            PublishedOutput output;
            // The port is always an image. Handing it to parseBinding() also means that a literal
            // source is refused there.
            output.port = {key, CompositionValueType::Image};
            output.source = parseBinding(entry["source"], output.port, outputWhere + ": \"source\"");
            if (output.source.kind == InputBinding::Kind::Literal)
                fail(outputWhere + ": \"source\" must be \"@key\" or \"patch.port\"");
            outputs.push_back(std::move(output));
        }
        return outputs;
    }

    // A reference text: "@key" or "patch.port"; false when the text is neither.
    static bool parseReference(const std::string& text, InputBinding& binding) {
        // A text that starts with '@' but has no valid key after it, such as "@" or "@1a", falls
        // through to the dot test and fails there, because no patch id may start with '@'. The
        // binding is left untouched when false is returned.
        if (text.size() > 1 && text[0] == '@' && isKey(std::string_view(text).substr(1))) {
            binding.kind = InputBinding::Kind::PublishedInput;
            binding.key = text.substr(1);
            return true;
        }
        // The first dot splits the text: "camera.outputImage" gives patch "camera" and port
        // "outputImage". "a.b.c" is no reference, because its port part "b.c" is not a key.
        const size_t dot = text.find('.');
        if (dot == std::string::npos) return false;
        const std::string id = text.substr(0, dot);
        const std::string port = text.substr(dot + 1);
        if (!isPatchId(id) || !isKey(port)) return false;
        binding.kind = InputBinding::Kind::Connection;
        binding.key = id;
        binding.port = port;
        return true;
    }

    // A binding can be written as {"from": reference}, as {"value": literal} or as a plain value.
    // The object forms say outright which is meant; the plain form is decided by the port's type.
    InputBinding parseBinding(const json& value, const CompositionPort& port,
                              const std::string& where) const {
        InputBinding binding;
        if (value.is_object()) {
            checkKeys(value, {"from", "value"}, where);
            // checkKeys() has left just "from" and "value" as possible keys, so one entry means
            // exactly one of them. Both together and an empty object are refused.
            if (value.size() != 1) fail(where + ": write either {\"from\": ...} or {\"value\": ...}");
            if (value.contains("from")) {
                if (!value["from"].is_string() || !parseReference(value["from"].get<std::string>(), binding))
                    fail(where + ": \"from\" must be \"@key\" or \"patch.port\"");
                return binding;
            }
            return literalBinding(value["value"], port, where);
        }
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            const bool reference = parseReference(text, binding);
            // On a string port plain text is ambiguous. "@title" is taken as a reference, but
            // "photo.png", which would also read as patch "photo" with port "png", stays text. To
            // connect a patch output write {"from": "patch.port"}; to set the text "@title" write
            // {"value": "@title"}.
            if (port.type == CompositionValueType::String) {
                if (reference && binding.kind == InputBinding::Kind::PublishedInput) return binding;
                return literalBinding(value, port, where);
            }
            if (reference) return binding;
            // A separate message for text that was clearly meant as a reference, such as
            // "@my-key", where '-' is not allowed in a key.
            if (text.starts_with("@")) fail(where + ": " + quote(text) + " is not a valid \"@key\"");
            fail(where + ": expected " + expectedFor(port.type) + ", not " + describeJson(value));
        }
        return literalBinding(value, port, where);
    }

    // Stores the value that checkCompositionValue returned and not the raw literal, so later
    // stages get the form the port's type prescribes. Image ports are turned away first, because
    // an image cannot be written in JSON.
    InputBinding literalBinding(const json& value, const CompositionPort& port,
                                const std::string& where) const {
        if (port.type == CompositionValueType::Image)
            fail(where + ": expected " + expectedFor(port.type) + ", not " + describeJson(value));
        auto literal = literalFromJson(value);
        auto checked = checkCompositionValue(port, literal.get());
        if (!checked.accepted)
            fail(where + ": expected " + expectedFor(port.type) + ", not " + describeJson(value));
        InputBinding binding;
        binding.kind = InputBinding::Kind::Literal;
        binding.literal = std::move(checked.value);
        return binding;
    }

    std::vector<PatchSpec> parsePatches(const json& list, const std::string& parent) {
        if (!list.is_array()) fail("\"patches\" must be an array, not " + describeJson(list));
        // mDepth is the number of lists open around this one: 0 for the document's own patches, 1
        // inside a top-level macro. The test comes before the recursion goes further, so the call
        // stack stays bounded.
        if (mDepth > kMaximumMacroDepth)
            fail("macro " + quote(parent) + ": macros nest deeper than " +
                 std::to_string(kMaximumMacroDepth) + " levels");
        ++mDepth;
        std::vector<PatchSpec> patches;
        std::set<std::string> ids;
        for (const auto& entry : list) {
            // Counted over the whole document and before the entry is parsed, so patch 1025 stops
            // the load wherever it stands. A limit per list would let nested macros multiply it.
            if (++mPatchCount > kMaximumPatches)
                fail("more than " + std::to_string(kMaximumPatches) + " patches");
            auto patch = parsePatch(entry, parent);
            // Ids must be unique within one list only; "a/blur" and "b/blur" may both exist.
            // checkScope() relies on this when it indexes patches by id.
            if (!ids.insert(patch.id).second) fail("patch " + quote(patch.qualifiedId) + " is listed twice");
            patches.push_back(std::move(patch));
        }
        --mDepth;
        return patches;
    }

    PatchSpec parsePatch(const json& entry, const std::string& parent) {
        const std::string inside = parent.empty() ? std::string() : " in macro " + quote(parent);
        if (!entry.is_object()) fail("patch entries must be objects, not " + describeJson(entry) + inside);
        if (!entry.contains("id")) fail("a patch without \"id\"" + inside);
        PatchSpec patch;
        patch.id = stringField(entry, "id", "a patch" + inside);
        // Inside macro "live" the patch "camera" is called "live/camera". Messages use this form,
        // because the id alone may occur in several macros.
        patch.qualifiedId = parent.empty() ? patch.id : parent + "/" + patch.id;
        const std::string where = "patch " + quote(patch.qualifiedId);
        if (!isPatchId(patch.id))
            fail(where + ": ids are letters, digits, '_' and '-', starting with a letter or '_'");
        if (!entry.contains("class")) fail(where + ": missing \"class\"");
        patch.className = stringField(entry, "class", where);
        const PatchClass* patchClass = findPatchClass(patch.className);
        if (!patchClass) fail(where + ": unknown class " + quote(patch.className));

        // These keys are common to all classes. The class adds its own before checkKeys() runs, so
        // "matrix" on a Shader patch, for example, is an unknown key.
        std::vector<std::string_view> keys = {"id", "class", "inputs", "label", "description"};
        switch (patchClass->kind) {
        case PatchClassKind::Shader:
            keys.insert(keys.end(), {"source", "file", "uniforms"});
            checkKeys(entry, keys, where);
            parseShader(patch, entry, where);
            break;
        case PatchClassKind::Isf:
            keys.push_back("file");
            checkKeys(entry, keys, where);
            parseIsf(patch, entry, where);
            break;
        case PatchClassKind::Macro:
            keys.insert(keys.end(), {"publishedInputs", "publishedOutputs", "patches"});
            checkKeys(entry, keys, where);
            parseMacro(patch, entry, where);
            break;
        case PatchClassKind::ColorMatrix:
            keys.insert(keys.end(), {"matrix", "offset"});
            checkKeys(entry, keys, where);
            // The ports must be there before parseColorMatrix() runs, since it writes its numbers
            // into their default values.
            patch.inputPorts = patchClassInputPorts(patchClass->kind);
            parseColorMatrix(patch, entry, where);
            break;
        default:
            checkKeys(entry, keys, where);
            patch.inputPorts = patchClassInputPorts(patchClass->kind);
            break;
        }
        // A macro's output ports come from its "publishedOutputs" and were filled in by
        // parseMacro(); the other classes have the one image output.
        if (patchClass->kind != PatchClassKind::Macro)
            patch.outputPorts.push_back({std::string(kPatchOutputImageKey), CompositionValueType::Image});

        // Read after the class branch because the accepted keys and their types are the patch's
        // input ports, which for shaders, ISF files and macros depend on the entry itself. From
        // here on inputPorts must not be reordered: bindings refer to it by index. A JSON object
        // holds a key once, so a port gets at most one binding.
        if (entry.contains("inputs")) {
            const auto& inputs = entry["inputs"];
            if (!inputs.is_object())
                fail(where + ": \"inputs\" must be an object, not " + describeJson(inputs));
            for (const auto& item : inputs.items()) {
                size_t index = 0;
                const CompositionPort* port = patch.findInputPort(item.key(), &index);
                if (!port) fail(where + ": unknown input port " + quote(item.key()) + portList(patch));
                const std::string inputWhere = where + ": input " + quote(item.key());
                auto binding = parseBinding(item.value(), *port, inputWhere);
                // A blend mode is a string to the type check, so its spelling needs this extra
                // test. It covers literals alone: for a mode taken from a published input the
                // value is not fixed at load time.
                if (patchClass->kind == PatchClassKind::Blend && port->key == "mode" &&
                    binding.kind == InputBinding::Kind::Literal) {
                    const auto* mode = cast<String>(binding.literal.get());
                    if (blendModeFromName(mode->view()) < 0)
                        fail(inputWhere + ": unknown blend mode " + quote(mode->view()) +
                             " (normal, multiply, screen, add, difference)");
                }
                patch.bindings.push_back({index, std::move(binding)});
            }
        }
        return patch;
    }

    // Lists the keys that would have been accepted, so the message about an unknown port also
    // shows the right spelling. The order is that of inputPorts.
    static std::string portList(const PatchSpec& patch) {
        if (patch.inputPorts.empty()) return " (class " + patch.className + " has no inputs here)";
        std::string list = " (class " + patch.className + " has ";
        for (size_t i = 0; i < patch.inputPorts.size(); ++i)
            list += (i ? ", " : "") + patch.inputPorts[i].key;
        return list + ")";
    }

    // Hands back a path and not the text, because the ISF loader opens the file itself. The
    // folder's error message has no patch name, so it is put in front here.
    std::filesystem::path resolveFile(const json& entry, const std::string& where) const {
        const std::string name = stringField(entry, "file", where);
        std::string error;
        auto resolved = mFolder.resolve(name, &error);
        if (!resolved) fail(where + ": " + error);
        return *resolved;
    }

    void parseShader(PatchSpec& patch, const json& entry, const std::string& where) const {
        const bool hasSource = entry.contains("source");
        // The two flags are equal when both keys are given or neither is; both cases are errors.
        if (hasSource == entry.contains("file")) fail(where + ": give either \"source\" or \"file\"");
        std::string source;
        if (hasSource) {
            const auto& value = entry["source"];
            // An array of lines lets a shader be written readably in JSON. Each line gets a
            // newline, so ["a", "b"] becomes "a\nb\n"; a single string is taken as it stands.
            if (value.is_string()) {
                source = value.get<std::string>();
            } else if (value.is_array() && std::all_of(value.begin(), value.end(),
                                                       [](const json& line) { return line.is_string(); })) {
                for (const auto& line : value)
                    source += line.get<std::string>() + "\n";
            } else {
                fail(where + ": \"source\" must be a string or an array of strings");
            }
            patch.sourceName = "inline";
        } else {
            std::string error;
            auto text = mFolder.read(stringField(entry, "file", where), &error);
            if (!text) fail(where + ": " + error);
            source = std::move(*text);
            patch.sourceName = entry["file"].get<std::string>();
        }
        std::string error;
        auto complete = buildShaderFragmentSource(source, &error);
        if (!complete) fail(where + ": " + error);
        // Checked on the completed text, the one that is stored in the patch, and before it is
        // stored there. An expansion beyond the limit therefore ends the load here with the patch
        // named.
        if (!checkGlslMacroExpansion(*complete, kMaxExpandedShaderSource, &error))
            fail(where + ": the shader: " + error);
        patch.shaderSource = std::move(*complete);

        // Scans the text the document supplied, not the completed one, which has been moved away
        // by now. The limit below counts all scanned uniforms, including those that get no port.
        const auto uniforms = scanShaderUniforms(source);
        if (uniforms.size() > kMaxProgramUniforms)
            fail(where + ": the shader declares " + std::to_string(uniforms.size()) +
                 " uniforms; a program may have at most " + std::to_string(kMaxProgramUniforms));
        for (const auto& uniform : uniforms) {
            const auto type = portTypeForGlsl(uniform.glslType);
            // A uniform of a type without a port is left out without an error, and a name met a
            // second time keeps its first port.
            if (!type || patch.findInputPort(uniform.name)) continue;
            CompositionPort port{uniform.name, *type, createCompositionZeroValue(*type)};
            patch.inputPorts.push_back(std::move(port));
        }
        // "uniforms" refines what the scan found. For "uniform float gain;" the scan makes a
        // number port with a zero default; an entry with key "gain", type "number" and default 0.5
        // replaces that port whole, with its default and range. The types must agree. An entry the
        // scan did not find is added as a further port.
        if (entry.contains("uniforms")) {
            auto declared = parsePorts(entry["uniforms"], "uniform", where + ": \"uniforms\"");
            for (auto& port : declared) {
                size_t index = 0;
                if (const auto* scanned = patch.findInputPort(port.key, &index)) {
                    if (scanned->type != port.type)
                        fail(where + ": uniform " + quote(port.key) + " is declared as " +
                             withArticle(port.type) + " but the shader makes it " +
                             withArticle(scanned->type));
                    // Replaced in place, so the port keeps its position in the scan's order. The
                    // next entry is looked up afresh, since push_back may have moved the ports.
                    patch.inputPorts[index] = std::move(port);
                } else {
                    patch.inputPorts.push_back(std::move(port));
                }
            }
        }
    }

    void parseIsf(PatchSpec& patch, const json& entry, const std::string& where) const {
        if (!entry.contains("file")) fail(where + ": missing \"file\"");
        const auto path = resolveFile(entry, where);
        std::string error;
        // The budget is passed by address, so what one ISF patch uses up counts for the following
        // ones as well.
        patch.isf = Isf::Document::createFromFile(path.string(), &error, &mImportBudget);
        if (!patch.isf) fail(where + ": " + (error.empty() ? "not an ISF shader" : error));
        patch.inputPorts = isfPorts(*patch.isf);
        patch.sourceName = entry["file"].get<std::string>();
    }

    // "publishedInputs" play two parts: to the surrounding scope they are the patch's input ports,
    // and to the patches inside they are what "@key" refers to. Likewise the published outputs are
    // kept with their sources in macroOutputs and, as plain ports, in outputPorts, where
    // findOutputPort() looks when another patch connects to this macro.
    void parseMacro(PatchSpec& patch, const json& entry, const std::string& where) {
        if (entry.contains("publishedInputs"))
            patch.inputPorts =
                parsePorts(entry["publishedInputs"], "published input", where + ": \"publishedInputs\"");
        if (entry.contains("patches")) patch.children = parsePatches(entry["patches"], patch.qualifiedId);
        if (entry.contains("publishedOutputs"))
            patch.macroOutputs = parseOutputs(entry["publishedOutputs"], where + ": \"publishedOutputs\"");
        for (const auto& output : patch.macroOutputs)
            patch.outputPorts.push_back(output.port);
    }

    // The matrix is a shorthand for the defaults of five vector ports. Because it sets defaults
    // and not bindings, an entry in "inputs" for the same port still takes precedence.
    void parseColorMatrix(PatchSpec& patch, const json& entry, const std::string& where) const {
        if (!entry.contains("matrix")) {
            if (entry.contains("offset")) fail(where + ": \"offset\" goes with \"matrix\"");
            return;
        }
        // Returns the numbers under a key after checking type and count. The two callers differ in
        // how many sizes they allow, and that number also picks the wording of the error: two
        // sizes for "matrix", one for "offset".
        auto numbers = [&](const char* key, std::initializer_list<size_t> sizes) {
            const auto& value = entry[key];
            const bool sized =
                value.is_array() && std::find(sizes.begin(), sizes.end(), value.size()) != sizes.end();
            if (!sized ||
                !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_number(); }))
                fail(where + ": " + quote(key) +
                     (sizes.size() == 2 ? " must be 16 numbers (4x4) or 20 numbers (4x5), row by row"
                                        : " must be 4 numbers"));
            std::vector<double> result;
            for (const auto& v : value)
                result.push_back(v.get<double>());
            return result;
        };
        const auto matrix = numbers("matrix", {16, 20});
        // 16 numbers give 4 columns, 20 give 5. The fifth column is the offset, which is why a
        // separate "offset" is refused with it.
        const size_t columns = matrix.size() / 4;
        std::vector<double> offset(4, 0.0);
        if (entry.contains("offset")) {
            if (columns == 5) fail(where + ": a 4x5 matrix holds its offset in the fifth column");
            offset = numbers("offset", {4});
        }
        const char* rows[] = {"rVector", "gVector", "bVector", "aVector"};
        std::vector<Ref<Object>> bias;
        // Row by row: with 5 columns row 1 starts at index 5, so numbers 5 to 8 go into "gVector"
        // and number 9 into the bias. With 4 columns row 1 starts at index 4, and its bias is
        // offset[1], which is 0 when no offset was given.
        for (size_t row = 0; row < 4; ++row) {
            std::vector<Ref<Object>> vector;
            for (size_t column = 0; column < 4; ++column)
                vector.push_back(Number::fromDouble(matrix[row * columns + column]));
            size_t index = 0;
            // The names in rows, and "biasVector" below, must match the port keys of this class,
            // because the lookup's result is not tested and the index starts at 0.
            patch.findInputPort(rows[row], &index);
            patch.inputPorts[index].defaultValue = Array::create(std::move(vector));
            bias.push_back(Number::fromDouble(columns == 5 ? matrix[row * columns + 4] : offset[row]));
        }
        size_t index = 0;
        patch.findInputPort("biasVector", &index);
        patch.inputPorts[index].defaultValue = Array::create(std::move(bias));
    }

    // Checks every reference of one scope (the document or a Macro body) against what the scope
    // publishes and holds.
    void checkScope(const std::vector<CompositionPort>& scopeInputs, const std::vector<PatchSpec>& patches,
                    const std::vector<PublishedOutput>& outputs, const std::string& macro) const {
        const std::string inside = macro.empty() ? std::string() : " of macro " + quote(macro);
        // Indexed, so that a scope with many inputs and patches is checked in linear time.
        const PortIndex inputIndex(scopeInputs);
        // The keys are views of the patches' own id strings, so the list must not change while the
        // map is in use.
        std::unordered_map<std::string_view, const PatchSpec*> patchIndex;
        patchIndex.reserve(patches.size());
        for (const auto& patch : patches)
            patchIndex.emplace(patch.id, &patch);
        // Tests that the source exists and that its type can feed the target. A literal matches
        // neither branch, since it was checked against its port when it was read.
        auto check = [&](const InputBinding& binding, const CompositionPort& target,
                         const std::string& where) {
            if (binding.kind == InputBinding::Kind::PublishedInput) {
                const std::optional<size_t> index = inputIndex.find(binding.key);
                const CompositionPort* source = index ? &scopeInputs[*index] : nullptr;
                if (!source)
                    fail(where + ": " + quote("@" + binding.key) + " names no published input" + inside);
                if (!compositionTypesConnect(source->type, target.type))
                    fail(where + ": published input " + quote(binding.key) + " is " +
                         withArticle(source->type) + ", the input takes " + withArticle(target.type));
            } else if (binding.kind == InputBinding::Kind::Connection) {
                const auto found = patchIndex.find(binding.key);
                const PatchSpec* source = found == patchIndex.end() ? nullptr : found->second;
                if (!source)
                    fail(where + ": " + quote(binding.describe()) + " names no patch" +
                         (macro.empty() ? " of the document" : inside));
                const CompositionPort* port = source->findOutputPort(binding.port);
                if (!port)
                    fail(where + ": patch " + quote(source->qualifiedId) + " has no output " +
                         quote(binding.port));
                if (!compositionTypesConnect(port->type, target.type))
                    fail(where + ": output " + quote(binding.describe()) + " is " + withArticle(port->type) +
                         ", the input takes " + withArticle(target.type));
            }
        };
        // A macro's own bindings are checked in this scope, its body in a scope of its own. A
        // patch "live/blur" bound to "@amount" therefore needs "amount" among the inputs published
        // by "live"; an input of the document with that name does not count and must be passed on
        // through the macro.
        for (const auto& patch : patches) {
            for (const auto& binding : patch.bindings)
                check(binding.source, patch.inputPorts[binding.port],
                      "patch " + quote(patch.qualifiedId) + ": input " +
                          quote(patch.inputPorts[binding.port].key));
            // parseMacro() alone fills these two lists, so they mark a macro with something to
            // check. The recursion is no deeper than the nesting parsePatches() has allowed.
            if (!patch.children.empty() || !patch.macroOutputs.empty())
                checkScope(patch.inputPorts, patch.children, patch.macroOutputs, patch.qualifiedId);
        }
        for (const auto& output : outputs)
            check(output.source, output.port, "published output " + quote(output.port.key) + inside);
    }

    std::string mPath;
    CompositionFolder mFolder;
    // The imported images of all ISF patches share it.
    mutable ImportBudget mImportBudget;
    // The number of "patches" lists now being read, one inside the other.
    size_t mDepth = 0;
    // Patches met so far in the whole document; it never goes down.
    size_t mPatchCount = 0;
};

// The case is ignored, so "A.FS" counts as a bare ISF shader too.
bool hasIsfExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".fs";
}

// The border between exceptions and the null result. A ParseFailure is passed on as it is, since
// its message names the file; other standard exceptions get the path in front and are cut to
// length. The error pointer may be null.
template <class Body>
std::unique_ptr<CompositionDocument> guarded(const std::string& path, std::string* error, Body&& body) {
    try {
        return body();
    } catch (const ParseFailure& failure) {
        if (error) *error = failure.message;
    } catch (const std::exception& exception) {
        if (error) *error = path + ": " + cutForMessage(exception.what());
    }
    return nullptr;
}

} // namespace

std::unique_ptr<CompositionDocument> parseCompositionFile(const std::string& path, std::string* error) {
    return guarded(path, error, [&]() -> std::unique_ptr<CompositionDocument> {
        Parser parser(path);
        std::error_code ec;
        // The test follows symbolic links, so a link to a regular file is accepted. It runs before
        // the choice of format and so covers both, and it tells a missing file from a directory or
        // device.
        if (!std::filesystem::is_regular_file(path, ec))
            throw ParseFailure{path + ": " +
                               (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file")};
        if (hasIsfExtension(path)) return parser.parseBareIsf();
        std::string readError;
        auto text = readCompositionTextFile(path, &readError);
        if (!text) throw ParseFailure{readError};
        return parser.parseJson(*text);
    });
}

std::unique_ptr<CompositionDocument> parseCompositionText(std::string_view text, const std::string& path,
                                                          std::string* error) {
    // The text is read as JSON whatever the extension of the path. The path need not be the text's
    // source, but it matters beyond messages: files named in the text are looked up in its parent
    // folder, so with "show/main.json" they come from "show".
    return guarded(path, error, [&] { return Parser(path).parseJson(text); });
}

} // namespace Zelt::Platform
