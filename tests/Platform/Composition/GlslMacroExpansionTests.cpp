// The bound on macro expansion: what a source expands to, counted as a C-style preprocessor
// expands it, and the sources that expand beyond the bound, refused early.

#include "Platform/Composition/Document/GlslMacroExpansion.h"
#include "Platform/Composition/Document/LoadLimits.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelt::Platform;

namespace {

// Each token counts with one separator.
size_t measured(const std::string& source) {
    return measureGlslMacroExpansion(source, 1u << 20);
}

// N macros, each using the one before `uses` times: uses^N copies of the first one's body.
std::string objectBomb(int levels, int uses) {
    std::string source = "#define M0 x\n";
    for (int level = 1; level <= levels; ++level) {
        source += "#define M" + std::to_string(level);
        for (int i = 0; i < uses; ++i)
            source += " M" + std::to_string(level - 1);
        source += "\n";
    }
    return source + "void main() { M" + std::to_string(levels) + "; }\n";
}

} // namespace

TEST(GlslMacroExpansion, CountsWhatThePreprocessorWouldMake) {
    struct Case {
        const char* what;
        const char* source;
        size_t expected;
    };
    const Case cases[] = {
        {"plain code", "a b c", 6},
        {"an object-like macro used twice", "#define A x y\nA A", 8},
        {"a function-like macro using its parameter twice", "#define F(p) p p\nF(a)", 4},
        {"arguments expanded before substitution", "#define F(p) p p\n#define G(p) F(F(p))\nG(a)", 8},
        {"a name followed by something else than '('", "#define F(p) p p\nF + 1", 6},
        {"the desktop branch of GL_ES", "#ifdef GL_ES\nA A A\n#else\nb\n#endif", 2},
        {"#ifndef", "#ifndef GL_ES\nb\n#endif", 2},
        {"#if on the version", "#if __VERSION__ >= 130\nx\n#else\ny y\n#endif", 2},
        {"#if with defined and arithmetic",
         "#define N 3\n#if defined(N) && N * 2 == 6 && (1 << 2) == 4\nx\n#endif", 2},
        {"#elif after a branch taken", "#if 1\nx\n#elif 1\ny y\n#else\nz z z\n#endif", 2},
        {"#elif taken", "#if 0\nx\n#elif 2 > 1\ny y\n#else\nz z z\n#endif", 4},
        {"a define in a branch not taken", "#if 0\n#define A x x x x\n#endif\nA", 2},
        {"#undef", "#define A x x\n#undef A\nA", 2},
        {"a macro naming itself", "#define A A A\nA", 4},
        {"macros naming each other", "#define A B\n#define B A\nA", 2},
        {"token pasting", "#define CAT(a, b) a##b\nCAT(x, y)", 3},
        {"a name that takes its arguments from after the expansion", "#define F G\n#define G(x) x x x\nF(a)",
         6},
        {"comments and joined lines", "/* A A */ // A\n#define A x \\\n y\nA", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measured(c.source), c.expected) << c.what << ":\n" << c.source;
}

TEST(GlslMacroExpansion, RefusesSourcesBeyondTheBoundNamingIt) {
    std::string deep = "#define F(x) x\n";
    for (int i = 0; i < 300; ++i)
        deep += "F(";
    deep += "a";
    for (int i = 0; i < 300; ++i)
        deep += ")";
    std::string functions = "#define F0(x) x x x x\n";
    for (int level = 1; level <= 12; ++level)
        functions += "#define F" + std::to_string(level) + "(x) F" + std::to_string(level - 1) + "(F" +
                     std::to_string(level - 1) + "(x))\n";
    functions += "F12(a)\n";
    // Refusing costs work up to the bound, so the cases run against one far below the loader's
    // (which the loader's and the ISF parser's tests apply): every source here passes both.
    constexpr size_t kBound = 64u << 10;
    static_assert(kBound < kMaxExpandedShaderSource);
    struct Case {
        const char* what;
        std::string source;
        const char* message;
    };
    const Case cases[] = {
        // 10^10 copies: gigabytes in a preprocessor without a bound.
        {"object-like macros", objectBomb(10, 10), "bytes (the limit of expanded shader source)"},
        {"function-like macros", functions, "the limit of expanded shader source"},
        {"a bomb in a branch that is taken", "#ifndef GL_ES\n" + objectBomb(10, 10) + "#endif\n",
         "the limit of expanded shader source"},
        {"arguments nested beyond the depth", deep, "nest deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(checkGlslMacroExpansion(c.source, kBound, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find(std::to_string(kBound)), std::string::npos) << error;
    }

    // The same shape within the bound passes, and a bomb in a branch not taken costs nothing.
    std::string error;
    EXPECT_TRUE(checkGlslMacroExpansion(objectBomb(3, 10), kBound, &error)) << error;
    EXPECT_TRUE(checkGlslMacroExpansion("#ifdef GL_ES\n" + objectBomb(10, 10) + "#endif\n", kBound, &error))
        << error;
}
