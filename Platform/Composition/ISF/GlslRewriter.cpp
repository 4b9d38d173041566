#include "Platform/Composition/ISF/GlslRewriter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Zelt::Platform::Isf {
namespace {

struct Rename {
    std::string_view from;
    std::string_view to;
};

// Built-ins of GLSL 1.20 that the core profile no longer has, in either stage.
constexpr Rename kCommonRenames[] = {
    {"texture1D", "texture"},
    {"texture2D", "texture"},
    {"texture3D", "texture"},
    {"textureCube", "texture"},
    {"shadow1D", "texture"},
    {"shadow2D", "texture"},
    {"texture1DProj", "textureProj"},
    {"texture2DProj", "textureProj"},
    {"texture3DProj", "textureProj"},
    {"texture1DLod", "textureLod"},
    {"texture2DLod", "textureLod"},
    {"texture3DLod", "textureLod"},
    {"textureCubeLod", "textureLod"},
    {"texture2DProjLod", "textureProjLod"},
    // Every texture we hand a shader is a 2D one; pixel coordinates are divided by its size.
    {"texture2DRect", "isf_texture2DRect"},
    {"sampler2DRect", "sampler2D"},
    {"vv_FragNormCoord", "isf_FragNormCoord"},
    {"vv_vertShaderInit", "isf_vertShaderInit"},
};

constexpr Rename kFragmentRenames[] = {
    {"gl_FragColor", "isf_FragColor"},
    {"gl_FragData", "isf_FragData"},
    {"varying", "in"},
};

constexpr Rename kVertexRenames[] = {
    {"varying", "out"},
    {"attribute", "in"},
    {"gl_Vertex", "isf_Vertex"},
    {"gl_MultiTexCoord0", "isf_MultiTexCoord0"},
    {"gl_ModelViewProjectionMatrix", "isf_ModelViewProjectionMatrix"},
    {"ftransform", "isf_ftransform"},
};

// Words that GLSL 3.30 keeps for itself but that GLSL 1.20 code may use as names. "texture" is
// the built-in function of 3.30, so a variable of that name would hide it.
constexpr std::string_view kReservedSince130[] = {
    "texture", "smooth", "flat",      "noperspective", "layout", "common", "partition", "active",
    "filter",  "superp", "row_major", "uint",          "uvec2",  "uvec3",  "uvec4",
};

// Words that every GLSL version up to 3.30 reserves without giving them a meaning. No shader
// code can use them, but a header may name an input or a buffer so ("input", "half").
constexpr std::string_view kReservedWords[] = {
    "asm",       "class",     "union",    "enum",     "typedef", "template", "this",          "packed",
    "goto",      "inline",    "noinline", "volatile", "public",  "static",   "extern",        "external",
    "interface", "long",      "short",    "half",     "fixed",   "unsigned", "input",         "output",
    "hvec2",     "hvec3",     "hvec4",    "fvec2",    "fvec3",   "fvec4",    "sampler3DRect", "sizeof",
    "cast",      "namespace", "using",    "resource",
};

constexpr int kMaxCallDepth = 32;

constexpr std::string_view kImageFunctions[] = {"IMG_PIXEL", "IMG_NORM_PIXEL", "IMG_THIS_PIXEL",
                                                "IMG_THIS_NORM_PIXEL", "IMG_SIZE"};

bool isIdentifierStart(char c) noexcept {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentifierChar(char c) noexcept {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) noexcept {
    return std::isdigit(static_cast<unsigned char>(c));
}

bool isReserved(std::string_view name) noexcept {
    return std::find(std::begin(kReservedSince130), std::end(kReservedSince130), name) !=
           std::end(kReservedSince130);
}

bool isReservedWord(std::string_view name) noexcept {
    return isReserved(name) ||
           std::find(std::begin(kReservedWords), std::end(kReservedWords), name) != std::end(kReservedWords);
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool isIdentifier(std::string_view text) noexcept {
    if (text.empty() || !isIdentifierStart(text.front())) return false;
    return std::all_of(text.begin(), text.end(), isIdentifierChar);
}

// Skips a comment starting at pos (which holds '/'); returns false when there is none.
bool skipComment(std::string_view text, size_t& pos) noexcept {
    if (pos + 1 >= text.size() || text[pos] != '/') return false;
    if (text[pos + 1] == '/') {
        while (pos < text.size() && text[pos] != '\n')
            ++pos;
        return true;
    }
    if (text[pos + 1] == '*') {
        const size_t end = text.find("*/", pos + 2);
        pos = end == std::string_view::npos ? text.size() : end + 2;
        return true;
    }
    return false;
}

// The end of a preprocessor line starting at pos, continuation lines included (the newline is
// not part of it).
size_t directiveEnd(std::string_view text, size_t pos) noexcept {
    while (pos < text.size() && text[pos] != '\n') {
        if (text[pos] == '\\' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        ++pos;
    }
    return pos;
}

// The directive name of a preprocessor line ("version" for "#  version 330").
std::string_view directiveName(std::string_view line) noexcept {
    size_t pos = 1;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    const size_t start = pos;
    while (pos < line.size() && isIdentifierChar(line[pos]))
        ++pos;
    return line.substr(start, pos - start);
}

int versionNumber(std::string_view line) noexcept {
    const size_t digits = line.find_first_of("0123456789");
    if (digits == std::string_view::npos) return 0;
    return std::atoi(std::string(line.substr(digits, 6)).c_str());
}

size_t skipNumber(std::string_view text, size_t start) noexcept {
    // Numbers with exponents, suffixes and hex digits: letters and dots belong to the number, and
    // so does the sign of a decimal exponent.
    const bool hex =
        start + 1 < text.size() && text[start] == '0' && (text[start + 1] == 'x' || text[start + 1] == 'X');
    size_t pos = start;
    while (pos < text.size()) {
        const char c = text[pos];
        if (isIdentifierChar(c) || c == '.') {
            ++pos;
        } else if ((c == '+' || c == '-') && !hex && pos > start &&
                   (text[pos - 1] == 'e' || text[pos - 1] == 'E')) {
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// Words that GLSL 1.20 does not know and that only code written for 1.30 or later uses as what
// they are there: unsigned types, integer texture access and bit casts.
constexpr std::string_view kWordsSince130[] = {
    "uint",          "uvec2",       "uvec3",           "uvec4",          "usampler2D",      "isampler2D",
    "texelFetch",    "textureSize", "floatBitsToUint", "floatBitsToInt", "uintBitsToFloat", "intBitsToFloat",
    "noperspective",
};

// Whether a number token is an unsigned integer literal ("7u", "0xFFu").
bool isUnsignedLiteral(std::string_view number) noexcept {
    if (number.empty() || (number.back() != 'u' && number.back() != 'U')) return false;
    const bool hex = number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
    for (size_t i = hex ? 2 : 0; i + 1 < number.size(); ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(number[i])) : isDigit(number[i]))) return false;
    return true;
}

// Whether the operator at pos is one that GLSL 1.20 reserves and 1.30 gives a meaning: the
// integer operators %, ~, <<, >>, and &, |, ^ on their own (&&, ||, ^^ are 1.20's logic).
bool isIntegerOperator(std::string_view text, size_t pos) noexcept {
    const char c = text[pos];
    const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
    const char previous = pos > 0 ? text[pos - 1] : '\0';
    switch (c) {
    case '%':
    case '~':
        return true;
    case '<':
    case '>':
        return next == c;
    case '&':
    case '|':
    case '^':
        return next != c && previous != c;
    default:
        return false;
    }
}

// Whether code without a #version line is written for GLSL 1.30 or later: it uses a word, a
// literal or an operator that 1.20 does not have. Preprocessor lines count for their words only
// (their own arithmetic has the integer operators in every version).
bool usesGlsl130(std::string_view source) noexcept {
    size_t pos = 0;
    bool lineStart = true;
    bool inDirective = false;
    while (pos < source.size()) {
        const char c = source[pos];
        if (c == '\n') {
            lineStart = true;
            if (!(pos > 0 && source[pos - 1] == '\\')) inDirective = false;
            ++pos;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos;
            continue;
        }
        if (c == '/' && skipComment(source, pos)) continue;
        if (c == '#' && lineStart) inDirective = true;
        lineStart = false;
        if (isDigit(c) || (c == '.' && pos + 1 < source.size() && isDigit(source[pos + 1]))) {
            const size_t end = skipNumber(source, pos);
            if (isUnsignedLiteral(source.substr(pos, end - pos))) return true;
            pos = end;
            continue;
        }
        if (isIdentifierStart(c)) {
            const size_t start = pos;
            while (pos < source.size() && isIdentifierChar(source[pos]))
                ++pos;
            const std::string_view word = source.substr(start, pos - start);
            if (std::find(std::begin(kWordsSince130), std::end(kWordsSince130), word) !=
                std::end(kWordsSince130))
                return true;
            // The interpolation qualifiers, as qualifiers ("flat in"), not as 1.20 names.
            if (word == "flat" || word == "smooth") {
                size_t next = pos;
                while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next])))
                    ++next;
                size_t nextEnd = next;
                while (nextEnd < source.size() && isIdentifierChar(source[nextEnd]))
                    ++nextEnd;
                const std::string_view following = source.substr(next, nextEnd - next);
                if (following == "in" || following == "out") return true;
            }
            continue;
        }
        if (!inDirective && isIntegerOperator(source, pos)) return true;
        ++pos;
    }
    return false;
}

} // namespace

struct GlslRewriter::Context {
    std::string_view source;
    int firstLine = 1;
    bool legacy = true;
    RewrittenSource* result = nullptr;
    int depth = 0; // image calls inside the arguments of image calls

    int lineOf(const char* where) const noexcept {
        const auto offset = static_cast<size_t>(std::max<ptrdiff_t>(0, where - source.data()));
        return firstLine + static_cast<int>(std::count(
                               source.begin(), source.begin() + std::min(offset, source.size()), '\n'));
    }
};

GlslRewriter::GlslRewriter(ShaderStage stage, std::span<const std::string> imageNames,
                           std::span<const std::string> otherNames)
    : mStage(stage), mImageNames(imageNames) {
    for (const auto* names : {&imageNames, &otherNames})
        for (const std::string& name : *names)
            if (isReservedWord(name)) mRenamedNames.push_back(name);
}

std::string GlslRewriter::glslName(std::string_view name) {
    // Header names are renamed whatever the version of the code: code written for a newer GLSL
    // cannot refer to a reserved word anyway, so the prefix costs it nothing.
    if (isReservedWord(name)) return "isf_" + std::string(name);
    return std::string(name);
}

bool GlslRewriter::isLegacy(std::string_view source, int* version) {
    size_t pos = 0;
    bool lineStart = true;
    while (pos < source.size()) {
        const char c = source[pos];
        if (c == '\n') {
            lineStart = true;
            ++pos;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++pos;
        } else if (c == '/' && skipComment(source, pos)) {
            // comments do not end the line start
        } else if (c == '#' && lineStart) {
            const size_t end = directiveEnd(source, pos);
            const std::string_view line = source.substr(pos, end - pos);
            if (directiveName(line) == "version") {
                const int number = versionNumber(line);
                if (version) *version = number;
                return number < 130;
            }
            pos = end;
        } else {
            lineStart = false;
            ++pos;
        }
    }
    if (version) *version = 0;
    // Without a #version line the code decides: shaders written for desktop GLSL 1.30 and later
    // often leave the line out.
    return !usesGlsl130(source);
}

bool GlslRewriter::isImage(std::string_view name) const noexcept {
    return std::any_of(mImageNames.begin(), mImageNames.end(),
                       [&](const std::string& image) { return glslName(image) == name; });
}

bool GlslRewriter::rewrite(std::string_view source, int firstLine, RewrittenSource& out,
                           std::string* error) const {
    out = RewrittenSource{};
    out.legacy = isLegacy(source, &out.version);
    Context context;
    context.source = source;
    context.firstLine = firstLine;
    context.legacy = out.legacy;
    context.result = &out;
    out.body.reserve(source.size() + source.size() / 8);
    return rewriteRange(source, context, out.body, error);
}

bool GlslRewriter::rewriteRange(std::string_view text, Context& context, std::string& out,
                                std::string* error) const {
    size_t pos = 0;
    bool lineStart = true;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\n') {
            out += c;
            lineStart = true;
            ++pos;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            out += c;
            ++pos;
            continue;
        }
        if (c == '/') {
            const size_t start = pos;
            if (skipComment(text, pos)) {
                out.append(text.substr(start, pos - start));
                continue;
            }
        }
        if (c == '#' && lineStart) {
            const size_t end = directiveEnd(text, pos);
            const std::string_view line = text.substr(pos, end - pos);
            const std::string_view name = directiveName(line);
            if (name == "version" || name == "extension") {
                if (name == "extension") context.result->extensions.emplace_back(line);
                // Keep the line count so that compile messages name the lines of the file.
                out.append(static_cast<size_t>(std::count(line.begin(), line.end(), '\n')), '\n');
                pos = end;
                continue;
            }
            // Other directives go through the token loop: their bodies (macros) need rewriting.
            out += c;
            ++pos;
            lineStart = false;
            continue;
        }
        lineStart = false;
        if (isDigit(c) || (c == '.' && pos + 1 < text.size() && isDigit(text[pos + 1]))) {
            const size_t end = skipNumber(text, pos);
            out.append(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (!isIdentifierStart(c)) {
            out += c;
            ++pos;
            continue;
        }
        const size_t start = pos;
        while (pos < text.size() && isIdentifierChar(text[pos]))
            ++pos;
        const std::string_view word = text.substr(start, pos - start);

        if (std::find(std::begin(kImageFunctions), std::end(kImageFunctions), word) !=
            std::end(kImageFunctions)) {
            if (!rewriteImageCall(word, text, pos, context, out, error)) return false;
            continue;
        }
        std::string_view replacement = word;
        bool renamed = false;
        const auto lookup = [&](std::span<const Rename> table) {
            for (const Rename& rename : table) {
                if (rename.from == word) {
                    replacement = rename.to;
                    renamed = true;
                    return;
                }
            }
        };
        lookup(kCommonRenames);
        if (!renamed)
            lookup(mStage == ShaderStage::Fragment ? std::span<const Rename>(kFragmentRenames)
                                                   : std::span<const Rename>(kVertexRenames));
        if (renamed) {
            if (word == "gl_FragColor") context.result->usesFragColor = true;
            if (word == "gl_FragData") context.result->usesFragData = true;
            out.append(replacement);
            continue;
        }
        const bool headerName =
            std::find(mRenamedNames.begin(), mRenamedNames.end(), word) != mRenamedNames.end();
        if (headerName || (context.legacy && isReserved(word))) {
            // A call of texture() is the 3.30 built-in (code that mixes styles); anything else is
            // a name of the shader's own or of the header.
            size_t next = pos;
            while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
                ++next;
            if (!(word == "texture" && next < text.size() && text[next] == '(')) {
                out.append("isf_");
                out.append(word);
                continue;
            }
        }
        out.append(word);
    }
    return true;
}

bool GlslRewriter::rewriteImageCall(std::string_view function, std::string_view text, size_t& pos,
                                    Context& context, std::string& out, std::string* error) const {
    const char* callStart = text.data() + pos - function.size();
    const auto fail = [&](const std::string& message) {
        if (error) *error = "line " + std::to_string(context.lineOf(callStart)) + ": " + message;
        return false;
    };
    size_t cursor = pos;
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor])))
        ++cursor;
    if (cursor >= text.size() || text[cursor] != '(') {
        // The bare name (in a #define, say) is left for the compiler to judge.
        out.append(function);
        return true;
    }
    ++cursor;
    // Split the arguments at top-level commas.
    std::vector<std::string_view> arguments;
    size_t argumentStart = cursor;
    int depth = 0;
    bool closed = false;
    while (cursor < text.size()) {
        const char c = text[cursor];
        if (c == '/' && skipComment(text, cursor)) continue;
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (depth == 0) {
                if (c == ']') return fail(std::string(function) + ": unbalanced brackets");
                arguments.push_back(text.substr(argumentStart, cursor - argumentStart));
                closed = true;
                ++cursor;
                break;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            arguments.push_back(text.substr(argumentStart, cursor - argumentStart));
            argumentStart = cursor + 1;
        }
        ++cursor;
    }
    if (!closed) return fail(std::string(function) + ": missing ')'");
    if (arguments.size() == 1 && trim(arguments[0]).empty()) arguments.clear();

    // Arguments are rewritten recursively; a hostile file must not exhaust the stack.
    if (context.depth >= kMaxCallDepth)
        return fail(std::string(function) + ": image calls are nested too deeply");
    std::vector<std::string> rewritten;
    ++context.depth;
    for (std::string_view argument : arguments) {
        std::string piece;
        if (!rewriteRange(argument, context, piece, error)) {
            --context.depth;
            return false;
        }
        rewritten.push_back(std::string(trim(piece)));
    }
    --context.depth;

    const bool thisPixel = function == "IMG_THIS_PIXEL" || function == "IMG_THIS_NORM_PIXEL";
    const bool size = function == "IMG_SIZE";
    const size_t minimum = thisPixel || size ? 1 : 2;
    const size_t maximum = size ? 1 : minimum + 1; // the optional bias
    if (rewritten.size() < minimum || rewritten.size() > maximum) {
        const std::string counts = minimum == maximum
                                       ? std::to_string(minimum)
                                       : std::to_string(minimum) + " or " + std::to_string(maximum);
        return fail(std::string(function) + " takes " + counts + (maximum == 1 ? " argument" : " arguments") +
                    ", not " + std::to_string(rewritten.size()));
    }
    const std::string& image = rewritten[0];
    if (image.empty()) return fail(std::string(function) + ": the image is missing");
    // Known images have a size uniform; anything else (a macro parameter) asks the texture.
    const bool known = isIdentifier(image) && isImage(image);
    std::string imageSize;
    if (known) {
        std::string original = image;
        for (const std::string& name : mImageNames)
            if (glslName(name) == image) original = name;
        imageSize = "_" + original + "_imgSize";
    } else {
        imageSize = "vec2(textureSize(" + image + ", 0))";
    }
    pos = cursor;
    // A call written over several lines keeps its line count, so that compile messages name the
    // lines of the file.
    const auto appendCall = [&](const std::string& call) {
        out.append(call);
        const auto missing =
            std::count(callStart, text.data() + cursor, '\n') - std::count(call.begin(), call.end(), '\n');
        if (missing > 0) out.append(static_cast<size_t>(missing), '\n');
    };

    if (size) {
        appendCall("(" + imageSize + ")");
        return true;
    }
    std::string call = "texture(" + image + ", ";
    if (function == "IMG_THIS_PIXEL" && mStage == ShaderStage::Fragment) {
        // The fragment's own pixel of the image, unscaled: IMG_PIXEL(image, gl_FragCoord.xy).
        call += "gl_FragCoord.xy / " + imageSize;
    } else if (thisPixel) {
        call += "isf_FragNormCoord";
    } else if (function == "IMG_NORM_PIXEL") {
        call += rewritten[1];
    } else {
        call += "(" + rewritten[1] + ") / " + imageSize;
    }
    const size_t biasIndex = thisPixel ? 1 : 2;
    if (rewritten.size() > biasIndex) call += ", " + rewritten[biasIndex];
    call += ")";
    appendCall(call);
    return true;
}

} // namespace Zelt::Platform::Isf
