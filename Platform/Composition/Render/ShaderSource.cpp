/*
 * Works on the text of Shader patches without a full GLSL parser: one path lists the uniforms that
 * can become ports, the other puts the shared declarations into a source to make it complete. Both
 * first blank out the comments, so that a uniform or a version line inside a comment is not taken
 * for code. The blanked copy is as long as the source, so a position found in it holds for the
 * source too, from which the result is cut.
 */
#include "Platform/Composition/Render/ShaderSource.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace Zelt::Platform {

namespace {

// Goes with the declarations of kPreamble: a name added there but not here would be listed as a
// port when a source declares it itself.
constexpr std::string_view kBuiltins[] = {"TIME",       "TIMEDELTA", "RENDERSIZE",
                                          "FRAMEINDEX", "texCoord",  "fragColor"};

constexpr std::string_view kPreamble = "uniform float TIME;\n"
                                       "uniform float TIMEDELTA;\n"
                                       "uniform vec2 RENDERSIZE;\n"
                                       "uniform int FRAMEINDEX;\n"
                                       "in vec2 texCoord;\n"
                                       "layout(location = 0) out vec4 fragColor;\n";

// The source with comments replaced by spaces (newlines kept, so line numbers stay).
std::string stripComments(std::string_view source) {
    std::string out(source);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            out[i] = out[i + 1] = ' ';
            i += 2;
            while (i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/')) {
                if (out[i] != '\n') out[i] = ' ';
                ++i;
            }
            // A comment that is never closed runs to the end of the text, where no closing mark is
            // left to blank.
            if (i < out.size()) out[i] = ' ';
            if (i + 1 < out.size()) out[i + 1] = ' ';
            ++i;
        }
    }
    return out;
}

bool isIdentifierChar(char c) {
    // The cast matters for bytes above 127: isalnum is undefined for negative values, which a
    // plain char can hold.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The tokens are views into the text given, which has to outlive them. A number with a point comes
// in pieces, "1.0" as "1", "." and "0", which is enough for finding names and separators.
class Tokens {
public:
    explicit Tokens(std::string_view text) : mText(text) {}
    // The next token: an identifier, a number, or one punctuation character; empty at the end.
    std::string_view next() {
        while (mPos < mText.size() && std::isspace(static_cast<unsigned char>(mText[mPos])))
            ++mPos;
        if (mPos >= mText.size()) return {};
        const size_t start = mPos;
        if (isIdentifierChar(mText[mPos])) {
            while (mPos < mText.size() && isIdentifierChar(mText[mPos]))
                ++mPos;
        } else {
            ++mPos;
        }
        return mText.substr(start, mPos - start);
    }
    // Skips a preprocessor line.
    void skipLine() {
        while (mPos < mText.size() && mText[mPos] != '\n')
            ++mPos;
    }

private:
    std::string_view mText;
    size_t mPos = 0;
};

bool isQualifier(std::string_view token) {
    return token == "lowp" || token == "mediump" || token == "highp" || token == "flat" || token == "smooth";
}

} // namespace

bool isShaderBuiltinName(std::string_view name) noexcept {
    for (auto builtin : kBuiltins)
        if (name == builtin) return true;
    return false;
}

std::vector<ShaderUniform> scanShaderUniforms(std::string_view source) {
    const std::string text = stripComments(source);
    Tokens tokens(text);
    std::vector<ShaderUniform> uniforms;
    for (std::string_view token = tokens.next(); !token.empty(); token = tokens.next()) {
        // The rest of the line is dropped, so that the word "uniform" in a macro definition is not
        // read as a declaration.
        if (token == "#") {
            tokens.skipLine();
            continue;
        }
        if (token != "uniform") continue;
        std::string_view type = tokens.next();
        // A precision may stand between "uniform" and the type, as in "uniform highp float a;".
        while (isQualifier(type))
            type = tokens.next();
        if (type.empty() || !isIdentifierChar(type.front())) continue;
        // Names up to the semicolon; arrays and blocks are no ports.
        std::string_view name = tokens.next();
        // In "uniform Block {" the block's name was read as the type. Members without a "uniform"
        // of their own are then passed over by the outer loop.
        if (name == "{") continue;
        while (!name.empty() && isIdentifierChar(name.front())) {
            std::string_view after = tokens.next();
            // The array is left out but the list goes on: "uniform float a[4], b;" gives only b,
            // of type float.
            if (after == "[") {
                while (!after.empty() && after != "]")
                    after = tokens.next();
                after = tokens.next();
            } else if (!isShaderBuiltinName(name)) {
                uniforms.push_back({std::string(name), std::string(type)});
            }
            if (after == "=") { // an initialiser: skip to the next comma or semicolon at depth 0
                // In "a = vec2(1.0, 2.0), b" the first comma stands at depth 1 and is skipped; the
                // second, at depth 0, ends the initialiser and leads to b.
                int depth = 0;
                for (after = tokens.next(); !after.empty(); after = tokens.next()) {
                    if (after == "(") ++depth;
                    if (after == ")") --depth;
                    if (depth == 0 && (after == "," || after == ";")) break;
                }
            }
            if (after != ",") break;
            name = tokens.next();
        }
    }
    return uniforms;
}

std::optional<std::string> buildShaderFragmentSource(std::string_view source, std::string* error) {
    // A "#version" line is the first thing of the source but for blank lines and comments.
    const std::string stripped = stripComments(source);
    size_t lineStart = 0;
    size_t line = 1;
    while (lineStart < stripped.size()) {
        size_t end = stripped.find('\n', lineStart);
        if (end == std::string::npos) end = stripped.size();
        std::string_view text(stripped.data() + lineStart, end - lineStart);
        const size_t first = text.find_first_not_of(" \t\r");
        if (first != std::string_view::npos) {
            text.remove_prefix(first);
            if (!text.starts_with("#version")) break;
            std::string_view rest = text.substr(8);
            // atoi skips leading spaces and stops after the digits, so " 330 core" gives 330. A
            // version line without a number gives 0 and is refused as too old.
            const int version = std::atoi(std::string(rest).c_str());
            if (version < 330) {
                if (error)
                    *error =
                        "the shader asks for GLSL " + std::to_string(version) + "; 330 or newer is needed";
                return std::nullopt;
            }
            if (rest.find("es") != std::string_view::npos ||
                rest.find("compatibility") != std::string_view::npos) {
                if (error) *error = "the shader must use the core profile";
                return std::nullopt;
            }
            std::string result(source.substr(0, end));
            result += "\n";
            result += kPreamble;
            result += "#line " + std::to_string(line + 1) + "\n";
            // The newline at `end` was already written above. Nothing is left to add when the
            // version line ends the source without one.
            if (end < source.size()) result += source.substr(end + 1);
            return result;
        }
        lineStart = end + 1;
        ++line;
    }
    // Without a version line the whole source follows the preamble, so its numbering starts again
    // at 1.
    std::string result = "#version 330 core\n";
    result += kPreamble;
    result += "#line 1\n";
    result += source;
    return result;
}

std::string glslFloatLiteral(float value) {
    char text[32];
    // The exponent form always has a decimal point for finite values, so GLSL reads a float and
    // not an int: 0.25 becomes "2.500000000e-01". The digits are enough to tell any two floats
    // apart.
    std::snprintf(text, sizeof text, "%.9e", static_cast<double>(value));
    return text;
}

} // namespace Zelt::Platform
