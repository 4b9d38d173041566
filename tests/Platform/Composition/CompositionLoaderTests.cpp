// Loading: every fault the loader refuses, with its message, and what a good document yields
// (protocols, input keys, descriptions, the patch tree).

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/Document/LoadLimits.h"
#include "Platform/Composition/Document/Patch.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace Zelt::Platform;
using ::testing::HasSubstr;
using Zelt::Test::TempFolder;

namespace {

// Writes small documents into a temporary folder, loads them through Composition::load, and checks
// either the text of the refusal or the ports, protocols and patches that come back. Most tests go
// through two helpers: loadError for documents that must be refused, loadGood for those that must
// load. Tests on missing files, folders and the fuzzer's seeds call the loader directly, since
// there the helpers' step of writing a file would be in the way. Messages are matched by
// substrings, so wording around the expected pieces may change freely.
class CompositionLoader : public Zelt::Test::BalancedTest {
protected:
    // Loads `text` written as `name` in the temporary folder; expects a failure and returns its
    // message.
    std::string loadError(const std::string& text, const std::string& name = "test.tessel") {
        const std::string path = mFolder.write(name, text);
        std::string error;
        auto composition = Composition::load(path, &error);
        // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot stand in a
        // function that returns a string. After an unexpected success the caller goes on with
        // whatever the message holds.
        EXPECT_FALSE(composition) << "loaded although it should not:\n" << text;
        EXPECT_FALSE(error.empty());
        return error;
    }

    // On failure this records the loader's message and still returns the null reference, so a
    // caller that reads the composition has to ASSERT_TRUE it first.
    Ref<Composition> loadGood(const std::string& text, const std::string& name = "test.tessel") {
        std::string error;
        auto composition = Composition::load(mFolder.write(name, text), &error);
        EXPECT_TRUE(composition) << error;
        return composition;
    }

    // Keeps the array's order, so comparing the result with a vector checks order as well as
    // content. The array is dereferenced at once and must not be null, and its elements must be
    // Strings.
    std::vector<std::string> strings(const Array* array) {
        std::vector<std::string> result;
        for (const auto& element : *array)
            result.push_back(cast<String>(element.get())->str());
        return result;
    }

    // GoogleTest builds a new fixture for each test, so tests do not share this object or the
    // files written through it.
    TempFolder mFolder;
};

// Members of a document without its opening brace, ending in a comma: the user puts "{" before it
// and has to follow it with another member, here "patches". The output reads patch "a", so a
// document built on it needs a patch of that id, or the output's own source would be at fault as
// well.
constexpr const char* kIdentityHead = R"("inputs": [{"key": "inputImage", "type": "image"}],
  "outputs": [{"key": "outputImage", "source": "a.outputImage"}],)";

// One refused document. Every string in expected has to occur in the message, in whatever order,
// so a row can ask for both the place (the patch or input) and the reason.
struct FaultCase {
    const char* name;
    std::string document;
    std::vector<std::string> expected; // substrings of the message
};

TEST_F(CompositionLoader, RefusesEachFaultWithItsMessage) {
    // A std::string, because "{" + kIdentityHead would add two character pointers and not compile.
    const std::string head = kIdentityHead;
    const FaultCase cases[] = {
        {"syntax",
         "{\n  \"inputs\": [\n    {\"key\" \"inputImage\"}\n  ]\n}\n",
         {"test.tessel:3:", "invalid JSON"}},
        {"not an object", "[1, 2]", {"must be a JSON object"}},
        {"unknown top-level key", "{\"patchez\": []}", {"unknown key \"patchez\""}},
        {"version", "{\"version\": 2}", {"unsupported \"version\""}},
        // Numbers that wrap to 1 in 32 bits are not version 1.
        {"version 2^32 + 1", "{\"version\": 4294967297}", {"unsupported \"version\""}},
        {"version -2^32 + 1", "{\"version\": -4294967295}", {"unsupported \"version\""}},
        {"version 1.5", "{\"version\": 1.5}", {"unsupported \"version\""}},
        {"unknown class",
         "{" + head + R"("patches": [{"id": "a", "class": "Blurr"}]})",
         {"patch \"a\"", "unknown class \"Blurr\""}},
        {"unknown input port",
         "{" + head + R"("patches": [{"id": "a", "class": "GaussianBlur", "inputs": {"radiuss": 3}}]})",
         {"patch \"a\"", "unknown input port \"radiuss\"", "inputImage, radius, sigma"}},
        {"literal of the wrong type",
         "{" + head + R"("patches": [{"id": "a", "class": "GaussianBlur", "inputs": {"radius": "wide"}}]})",
         {"input \"radius\"", "expected a number", "the string \"wide\""}},
        {"color literal of the wrong size",
         "{" + head + R"("patches": [{"id": "a", "class": "Solid", "inputs": {"color": [1, 0]}}]})",
         {"input \"color\"", "expected a color"}},
        {"published input of the wrong type",
         R"({"inputs": [{"key": "inputImage", "type": "image"}, {"key": "tint", "type": "color"}],
             "outputs": [{"key": "outputImage", "source": "a.outputImage"}],
             "patches": [{"id": "a", "class": "GaussianBlur", "inputs": {"radius": "@tint"}}]})",
         {"published input \"tint\" is a color, the input takes a number"}},
        {"connection of an image into a number",
         "{" + head + R"("patches": [{"id": "b", "class": "Solid"},
            {"id": "a", "class": "GaussianBlur", "inputs": {"radius": "b.outputImage"}}]})",
         {"output \"b.outputImage\" is an image, the input takes a number"}},
        {"unknown published input",
         "{" + head +
             R"("patches": [{"id": "a", "class": "GaussianBlur", "inputs": {"inputImage": "@picture"}}]})",
         {"\"@picture\" names no published input"}},
        {"unknown patch",
         "{" + head +
             R"("patches": [{"id": "a", "class": "GaussianBlur", "inputs": {"inputImage": "z.outputImage"}}]})",
         {"\"z.outputImage\" names no patch"}},
        {"unknown output port",
         "{" + head + R"("patches": [{"id": "b", "class": "Solid"},
            {"id": "a", "class": "GaussianBlur", "inputs": {"inputImage": "b.picture"}}]})",
         {"patch \"b\" has no output \"picture\""}},
        {"duplicate patch id",
         "{" + head + R"("patches": [{"id": "a", "class": "Solid"}, {"id": "a", "class": "Solid"}]})",
         {"patch \"a\" is listed twice"}},
        {"bad key",
         R"({"inputs": [{"key": "two words", "type": "number"}]})",
         {"published input \"two words\"", "keys are"}},
        {"unknown type", R"({"inputs": [{"key": "x", "type": "float"}]})", {"unknown type \"float\""}},
        {"default outside the range",
         R"({"inputs": [{"key": "x", "type": "number", "default": 5, "min": 0, "max": 1}]})",
         {"published input \"x\"", "outside"}},
        {"default of an image",
         R"({"inputs": [{"key": "x", "type": "image", "default": 1}]})",
         {"image inputs have no default"}},
        {"unknown blend mode",
         "{" + head + R"("patches": [{"id": "a", "class": "Blend", "inputs": {"mode": "overlay"}}]})",
         {"unknown blend mode \"overlay\""}},
        {"cycle",
         "{" + head + R"("patches": [
            {"id": "a", "class": "Blend", "inputs": {"inputImage": "b.outputImage"}},
            {"id": "b", "class": "GaussianBlur", "inputs": {"inputImage": "a.outputImage"}}]})",
         {"cycle between patches \"a\" -> \"b\" -> \"a\""}},
        {"patch reading itself",
         "{" + head +
             R"("patches": [{"id": "a", "class": "GaussianBlur", "inputs": {"inputImage": "a.outputImage"}}]})",
         {"cycle between patches \"a\" -> \"a\""}},
        {"cycle through a macro",
         "{" + head + R"("patches": [
            {"id": "a", "class": "Blend", "inputs": {"inputImage": "m.outputImage"}},
            {"id": "m", "class": "Macro", "publishedInputs": [{"key": "picture", "type": "image"}],
             "inputs": {"picture": "a.outputImage"},
             "patches": [{"id": "inner", "class": "GaussianBlur", "inputs": {"inputImage": "@picture"}}],
             "publishedOutputs": [{"key": "outputImage", "source": "inner.outputImage"}]}]})",
         {"cycle between patches", "\"m/inner\""}},
        {"macro feeding itself without patches",
         "{" + head + R"("patches": [
            {"id": "a", "class": "Blend", "inputs": {"inputImage": "m.outputImage"}},
            {"id": "m", "class": "Macro", "publishedInputs": [{"key": "picture", "type": "image"}],
             "inputs": {"picture": "m.outputImage"},
             "publishedOutputs": [{"key": "outputImage", "source": "@picture"}]}]})",
         {"cycle through macro \"m\""}},
        {"macro input unknown inside",
         "{" + head + R"("patches": [
            {"id": "a", "class": "Macro", "patches": [{"id": "x", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage"}}],
             "publishedOutputs": [{"key": "outputImage", "source": "x.outputImage"}]}]})",
         {"patch \"a/x\"", "\"@inputImage\" names no published input of macro \"a\""}},
        {"shader file leaving the folder",
         "{" + head + R"("patches": [{"id": "a", "class": "Shader", "file": "../outside.frag"}]})",
         {"patch \"a\"", "file \"../outside.frag\" is outside the composition's folder"}},
        {"absolute shader file",
         "{" + head + R"("patches": [{"id": "a", "class": "Shader", "file": "/etc/passwd"}]})",
         {"patch \"a\"", "absolute path"}},
        {"missing shader file",
         "{" + head + R"("patches": [{"id": "a", "class": "Shader", "file": "nothing.frag"}]})",
         {"patch \"a\"", "cannot be found"}},
        {"shader with both source and file",
         "{" + head +
             R"("patches": [{"id": "a", "class": "Shader", "source": "void main(){}", "file": "x.frag"}]})",
         {"give either \"source\" or \"file\""}},
        {"old GLSL",
         "{" + head +
             R"("patches": [{"id": "a", "class": "Shader", "source": "#version 120\nvoid main(){}"}]})",
         {"patch \"a\"", "330 or newer"}},
        {"declared uniform of another type",
         "{" + head +
             R"("patches": [{"id": "a", "class": "Shader", "source": "uniform float k; void main(){ fragColor = vec4(k); }",
            "uniforms": [{"key": "k", "type": "color"}]}]})",
         {"uniform \"k\" is declared as a color but the shader makes it a number"}},
        {"output without source", R"({"outputs": [{"key": "outputImage"}]})", {"missing \"source\""}},
        {"output from a literal",
         R"({"outputs": [{"key": "outputImage", "source": {"value": 1}}]})",
         {"\"source\": expected an image connection"}},
        {"ColorMatrix of 9 numbers",
         "{" + head + R"("patches": [{"id": "a", "class": "ColorMatrix", "matrix": [1,0,0, 0,1,0, 0,0,1]}]})",
         {"\"matrix\" must be 16 numbers (4x4) or 20 numbers (4x5)"}},
    };
    for (const auto& c : cases) {
        // The rows share the assertions below, so without the trace a failure would not tell which
        // document it came from.
        SCOPED_TRACE(c.name);
        const std::string error = loadError(c.document);
        for (const auto& expected : c.expected)
            EXPECT_THAT(error, HasSubstr(expected));
        // Holds for each row, also where the fault lies in a shader or a missing file: the message
        // carries the full path of the composition that was being loaded.
        EXPECT_THAT(error, HasSubstr(mFolder.path("test.tessel")));
    }
}

// Each limit is tried on both sides, the largest graph that loads and the smallest that is
// refused, so moving a limit by one in either direction fails here.
TEST_F(CompositionLoader, BoundsTheSizeOfTheGraph) {
    // A chain as long as allowed loads (and is ordered without deep recursion); one more patch is
    // refused.
    auto chain = [](size_t length) {
        // The chain starts at a Solid, which needs no image. For length 3 the text is p0 Solid, p1
        // Crop reading p0, p2 Crop reading p1, with the output reading p2.
        std::string patches = R"({"id": "p0", "class": "Solid"})";
        for (size_t i = 1; i < length; ++i)
            patches += R"(, {"id": "p)" + std::to_string(i) +
                       R"(", "class": "Crop", "inputs": {"inputImage": "p)" + std::to_string(i - 1) +
                       R"(.outputImage"}})";
        // The output reads the last patch, so every patch of the chain feeds it. The length has to
        // be at least 1, as length - 1 is unsigned and would wrap for 0.
        return R"({"patches": [)" + patches + R"(], "outputs": [{"key": "outputImage", "source": "p)" +
               std::to_string(length - 1) + R"(.outputImage"}]})";
    };
    EXPECT_TRUE(loadGood(chain(1024)));
    EXPECT_THAT(loadError(chain(1025)), HasSubstr("more than 1024 patches"));

    // Wraps a Solid in the given number of macros, from the inside out: depth 2 gives m holding m
    // holding leaf, and depth 0 the bare leaf. Each macro has the id "m", which is no duplicate
    // because each sits in a different patch list.
    auto nested = [](size_t depth) {
        std::string text = R"({"id": "leaf", "class": "Solid"})";
        for (size_t i = 0; i < depth; ++i)
            text = R"({"id": "m", "class": "Macro", "patches": [)" + text + "]}";
        return R"({"patches": [)" + text + "]}";
    };
    // The document's own patch list does not count as a level: 32 macros around the leaf are still
    // allowed.
    EXPECT_TRUE(loadGood(nested(32)));
    EXPECT_THAT(loadError(nested(33)), HasSubstr("macros nest deeper than 32 levels"));
}

TEST_F(CompositionLoader, BoundsWhatAShaderMayCostTheDriver) {
    // JSON lines of a Shader patch's source.
    const auto shader = [](const std::vector<std::string>& lines) {
        // Joins the lines into the inside of a JSON array, "first", "second", with no comma before
        // the first. Nothing is escaped, so a line must not contain a quote or a backslash.
        std::string source;
        for (const auto& line : lines)
            source += (source.empty() ? "\"" : ", \"") + line + "\"";
        return std::string("{") + kIdentityHead +
               R"("patches": [{"id": "a", "class": "Shader", "source": [)" + source + "]}]}";
    };
    // Ten levels, each naming the one below ten times: M1 is 10 x, M2 is 100, and M10 is 10^10.
    // The source itself stays under a kilobyte, so a limit on its written length would not catch
    // it.
    std::vector<std::string> bomb = {"#define M0 x"};
    for (int level = 1; level <= 10; ++level) {
        std::string line = "#define M" + std::to_string(level);
        for (int i = 0; i < 10; ++i)
            line += " M" + std::to_string(level - 1);
        bomb.push_back(line);
    }
    // Using M10 in main is what calls for the expansion; the definitions alone stay short. The
    // expected message is the one about bytes, not a compile error about x.
    bomb.push_back("void main() { fragColor = vec4(1.0); M10; }");
    std::vector<std::string> declared;
    std::string sum = "0.0";
    // Gives u0 to u1024, one more than the 1024 allowed.
    for (int i = 0; i < 1025; ++i) {
        declared.push_back("uniform float u" + std::to_string(i) + ";");
        // Starting from "0.0" lets every term be added with a leading plus: 0.0 + u0 + u1 and so
        // on.
        sum += " + u" + std::to_string(i);
    }
    declared.push_back("void main() { fragColor = vec4(" + sum + "); }");
    // Uniforms the loader's scan does not see, made by a macro: the linked program counts them.
    std::vector<std::string> generated = {"#define U(n) uniform float u##n;"};
    std::string uses = "0.0";
    for (int i = 0; i < 1025; ++i) {
        // U(7) becomes "uniform float u7;" once the preprocessor has pasted the tokens, so the
        // written text has no declaration of that name.
        generated.push_back("U(" + std::to_string(i) + ")");
        // Every generated uniform is read, because a GLSL linker may drop those nothing uses. The
        // linked program would then count fewer than 1025 and the limit would not be reached.
        uses += " + u" + std::to_string(i);
    }
    generated.push_back("void main() { fragColor = vec4(" + uses + "); }");
    struct Case {
        const char* what;
        std::string document;
        std::vector<std::string> expected;
    };
    // The verbs tell the two uniform counts apart: "declares" for the count made from the source,
    // "has" for the one taken from the linked program. The byte limit comes from LoadLimits.h, so
    // that row follows the constant, while 1024 is written out and has to be changed here along
    // with the limit.
    const Case cases[] = {
        {"a #define expansion bomb",
         shader(bomb),
         {"patch \"a\"", "more than " + std::to_string(kMaxExpandedShaderSource) + " bytes"}},
        {"more uniforms declared than a program may have",
         shader(declared),
         {"patch \"a\"", "declares 1025 uniforms", "at most 1024"}},
        {"more uniforms linked than a program may have",
         shader(generated),
         {"patch \"a\"", "has 1025 uniforms", "at most 1024"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = loadError(c.document);
        for (const auto& expected : c.expected)
            EXPECT_THAT(error, HasSubstr(expected));
    }
}

TEST_F(CompositionLoader, HugeNamesAreCutInTheMessage) {
    // 1,048,576 characters, far above the 600 the whole message may take.
    const std::string name(1u << 20, 'k');
    // The long text reaches the message by different routes: as an unknown key, through the JSON
    // library (a run of digits ending in x, and a string broken by a raw newline), as a class
    // name, and as a file name.
    const std::string documents[] = {
        "{\"" + name + "\": 1}",
        // What the JSON library quotes of a bad document is cut too.
        "{\"inputs\": [" + std::string(1u << 20, '1') + "x]}",
        "{\"inputs\": \"" + name + "\n\"}",
        std::string("{") + kIdentityHead + R"("patches": [{"id": "a", "class": ")" + name + "\"}]}",
        std::string("{") + kIdentityHead + R"("patches": [{"id": "a", "class": "Shader", "file": ")" + name +
            "\"}]}",
    };
    for (const std::string& document : documents) {
        const std::string error = loadError(document);
        EXPECT_THAT(error, HasSubstr("characters"));
        // The bound covers the whole message, path included. A failure prints only the first 600
        // bytes, so that the log does not take in the megabyte the test is about.
        EXPECT_LT(error.size(), 600u) << error.substr(0, 600);
    }
}

TEST_F(CompositionLoader, TheLoaderFuzzersSeedsOfWholeCompositionsLoad) {
    // Seeds that name no file of the fuzzer's folder are whole compositions: when one stops
    // loading (a class renamed a port), the fuzzer starts from a refusal instead of the graph.
    const std::filesystem::path seeds =
        std::filesystem::path(ZELT_SOURCE_DIR) / "fuzz/corpus/composition_loader";
    // The list is kept by hand: a new seed that is a whole composition is covered only once its
    // name is added. The seeds are loaded where they lie in the source tree, not from the
    // temporary folder.
    for (const char* name : {"blur.tessel", "identity.tessel", "live-input.tessel", "nested-macros.tessel",
                             "picture-in-picture.tessel", "plasma.tessel", "sepia.tessel", "vignette.fs"}) {
        std::string error;
        EXPECT_TRUE(Composition::load((seeds / name).string(), &error)) << name << ": " << error;
    }
}

TEST_F(CompositionLoader, SyntaxErrorsGiveLineAndColumn) {
    const std::string error =
        loadError("{\n  \"inputs\": [\n    {\"key\": \"a\",, \"type\": \"number\"}\n  ]\n}\n");
    // Lines and columns count from 1. On the third line four spaces put the brace at column 5,
    // "key" at 6 to 10, the colon at 11, "a" at 13 to 15 and the first comma at 16, so the stray
    // second comma is at 17.
    EXPECT_THAT(error, HasSubstr(mFolder.path("test.tessel") + ":3:17: invalid JSON"));
}

TEST_F(CompositionLoader, RefusesASymbolicLinkThatLeavesTheFolder) {
    TempFolder outside;
    // The target exists and is a valid shader, so the refusal can only come from where it lies.
    // Its folder is a second TempFolder that lives to the end of the test.
    const std::string target = outside.write("secret.frag", "void main() { fragColor = vec4(1.0); }\n");
    // The name "link.frag" has no ".." and is not absolute, so only resolving the link shows that
    // it leaves the folder.
    std::filesystem::create_symlink(target, mFolder.root() / "link.frag");
    const std::string error =
        loadError(std::string("{") + kIdentityHead +
                  R"("patches": [{"id": "a", "class": "Shader", "file": "link.frag"}]})");
    // The message gives the name as the document wrote it, not the link's target.
    EXPECT_THAT(error, HasSubstr("file \"link.frag\" is outside the composition's folder"));

    // A link that stays inside is followed.
    mFolder.write("real/inside.frag", "void main() { fragColor = vec4(1.0); }\n");
    // The counterpart: a link is not refused for being one, only for where it ends.
    std::filesystem::create_symlink(mFolder.root() / "real/inside.frag", mFolder.root() / "inside.frag");
    EXPECT_TRUE(loadGood(std::string("{") + kIdentityHead +
                         R"("patches": [{"id": "a", "class": "Shader", "file": "inside.frag"}]})"));
}

TEST_F(CompositionLoader, RefusesAShaderThatDoesNotCompileNamingThePatch) {
    // The faulty patch is connected to nothing, as the output reads "a". It is refused all the
    // same, so a shader is compiled whether or not the output needs it.
    const std::string error = loadError(std::string("{") + kIdentityHead + R"("patches": [
        {"id": "a", "class": "Solid"},
        {"id": "broken", "class": "Shader", "source": "void main() { fragColor = vec4(undefinedThing); }"}]})");
    EXPECT_THAT(error, HasSubstr("patch \"broken\""));
    EXPECT_THAT(error, HasSubstr("fragment shader failed to compile"));
    // Part of the compiler's own log has to reach the message. Only the identifier is asked for,
    // since the wording around it differs between GL drivers.
    EXPECT_THAT(error, HasSubstr("undefinedThing"));
}

TEST_F(CompositionLoader, RefusesABrokenIsfFileNamingThePatch) {
    // The array in the JSON header is closed by a brace, while the GLSL below it is well formed,
    // so the fault lies in the header alone.
    mFolder.write("broken.fs", "/*{ \"INPUTS\": [ }*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    const std::string error = loadError(std::string("{") + kIdentityHead +
                                        R"("patches": [{"id": "a", "class": "ISF", "file": "broken.fs"}]})");
    EXPECT_THAT(error, HasSubstr("patch \"a\""));
    // The patch's id alone would not lead to the fault, which lies in another file than the
    // composition.
    EXPECT_THAT(error, HasSubstr("broken.fs"));
}

TEST_F(CompositionLoader, RefusesFilesThatAreNoComposition) {
    // These cases call the loader directly, because loadError would first write a file at the
    // path.
    std::string error;
    EXPECT_FALSE(Composition::load(mFolder.path("missing.tessel"), &error));
    EXPECT_THAT(error, HasSubstr("no such file"));
    EXPECT_FALSE(Composition::load(mFolder.root().string(), &error));
    EXPECT_THAT(error, HasSubstr("not a regular file"));
    // Only the result is checked: the string still held the message of the load before when this
    // call was made, so looking at it would prove little.
    EXPECT_FALSE(Composition::loadPatchGraph(mFolder.path("missing.tessel"), &error));
}

TEST_F(CompositionLoader, ListsTheImageFilterProtocolOnlyForImageInAndImageOut) {
    struct Case {
        const char* name;
        const char* document;
        bool imageFilter;
    };
    // Each row after the first breaks one condition: no image input, an image input under another
    // key, an inputImage that is a number, and no output at all. The first also shows that an
    // output may read a published input directly, with no patch between.
    const Case cases[] = {
        {"filter", R"({"inputs": [{"key": "inputImage", "type": "image"}],
                       "outputs": [{"key": "outputImage", "source": "@inputImage"}]})",
         true},
        {"generator", R"({"patches": [{"id": "s", "class": "Solid"}],
                          "outputs": [{"key": "outputImage", "source": "s.outputImage"}]})",
         false},
        {"image input of another name", R"({"inputs": [{"key": "picture", "type": "image"}],
                       "outputs": [{"key": "outputImage", "source": "@picture"}]})",
         false},
        {"inputImage that is no image", R"({"inputs": [{"key": "inputImage", "type": "number"}],
                       "patches": [{"id": "s", "class": "Solid"}],
                       "outputs": [{"key": "outputImage", "source": "s.outputImage"}]})",
         false},
        {"no output", R"({"inputs": [{"key": "inputImage", "type": "image"}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto composition = loadGood(c.document);
        ASSERT_TRUE(composition);
        EXPECT_EQ(composition->isImageFilter(), c.imageFilter);
        // The flag and the published list have to agree: a composition that is no filter lists no
        // protocol, rather than one that says so.
        EXPECT_EQ(strings(composition->protocols()),
                  c.imageFilter ? std::vector<std::string>{"image-filter"} : std::vector<std::string>{});
    }
}

TEST_F(CompositionLoader, BareIsfFilesAreOnePatchCompositions) {
    // Has one input of each ISF type that the checks below map to a published type: image, float,
    // bool, long, point2D and color.
    const char* filter = R"(/*{ "ISFVSN": "2", "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.25, "MIN": 0.0, "MAX": 2.0},
        {"NAME": "flip", "TYPE": "bool", "DEFAULT": true},
        {"NAME": "steps", "TYPE": "long", "VALUES": [2, 4, 8], "LABELS": ["two", "four", "eight"], "DEFAULT": 4},
        {"NAME": "where", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 0.5, 0.0, 1.0]}]}*/
        void main() { gl_FragColor = IMG_THIS_NORM_PIXEL(inputImage) * amount; })";
    auto composition = loadGood(filter, "filter.fs");
    ASSERT_TRUE(composition);
    EXPECT_EQ(strings(composition->protocols()), std::vector<std::string>{"image-filter"});
    EXPECT_EQ(strings(composition->inputKeys()),
              (std::vector<std::string>{"inputImage", "amount", "flip", "steps", "where", "tint"}));
    // Ports are read by position, which relies on them coming in the order of INPUTS, as the keys
    // above do.
    const auto& ports = composition->inputPorts();
    EXPECT_EQ(ports[0].type, CompositionValueType::Image);
    EXPECT_EQ(ports[1].type, CompositionValueType::Number);
    EXPECT_EQ(cast<Number>(ports[1].defaultValue.get())->doubleValue(), 0.25);
    EXPECT_EQ(cast<Number>(ports[1].maximum.get())->doubleValue(), 2.0);
    EXPECT_EQ(ports[2].type, CompositionValueType::Boolean);
    EXPECT_EQ(ports[3].type, CompositionValueType::Index);
    // The default of a "long" is the value itself, not its place in VALUES: 4 stands at position 1
    // there, and 4 is what the port holds.
    EXPECT_EQ(cast<Number>(ports[3].defaultValue.get())->int64Value(), 4);
    EXPECT_EQ(ports[4].type, CompositionValueType::Point);
    EXPECT_EQ(ports[5].type, CompositionValueType::Color);
    // The root patch holds the file as a single subpatch of class ISF. The count is asserted first
    // because the next line reads that subpatch.
    ASSERT_EQ(composition->rootPatch()->subpatchCount(), 1u);
    EXPECT_EQ(composition->rootPatch()->subpatchAt(0)->className(), "ISF");

    // Takes images, but none under the key inputImage, so it is not listed as an image filter.
    const char* transition = R"(/*{ "ISFVSN": "2", "INPUTS": [
        {"NAME": "startImage", "TYPE": "image"}, {"NAME": "endImage", "TYPE": "image"},
        {"NAME": "progress", "TYPE": "float"}]}*/
        void main() { gl_FragColor = mix(IMG_THIS_NORM_PIXEL(startImage), IMG_THIS_NORM_PIXEL(endImage), progress); })";
    auto fade = loadGood(transition, "fade.fs");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->protocols()->count(), 0u);

    // A header without INPUTS is accepted and gives an empty key list, not a null one.
    auto generator = loadGood(
        "/*{ \"ISFVSN\": \"2\" }*/\nvoid main() { gl_FragColor = vec4(isf_FragNormCoord, 0.0, 1.0); }\n",
        "generator.fs");
    ASSERT_TRUE(generator);
    EXPECT_EQ(generator->protocols()->count(), 0u);
    EXPECT_EQ(generator->inputKeys()->count(), 0u);
}

TEST_F(CompositionLoader, DescribesPublishedInputsInOrder) {
    // Several defaults are deliberately not in the form the port keeps: a fraction for an index, 1
    // for a boolean, three components for a color, and none for a point.
    auto composition = loadGood(R"({
        "inputs": [
            {"key": "inputImage", "type": "image"},
            {"key": "amount", "type": "number", "default": 0.5, "min": 0, "max": 1},
            {"key": "count", "type": "index", "default": 3.7},
            {"key": "on", "type": "boolean", "default": 1},
            {"key": "tint", "type": "color", "default": [1, 0, 0]},
            {"key": "where", "type": "point"},
            {"key": "label", "type": "string", "default": "hello"}
        ],
        "outputs": [{"key": "outputImage", "source": "@inputImage"}]})");
    ASSERT_TRUE(composition);
    EXPECT_EQ(strings(composition->inputKeys()),
              (std::vector<std::string>{"inputImage", "amount", "count", "on", "tint", "where", "label"}));
    auto descriptions = composition->copyInputDescriptions();
    // Asserted, since the reads below go by position up to 6.
    ASSERT_EQ(descriptions->count(), 7u);
    const auto* image = descriptions->atAs<Dictionary>(0);
    EXPECT_EQ(image->getAs<String>("type")->str(), "image");
    // An image has no default, and the key is left out of its description instead of being present
    // with an empty value.
    EXPECT_FALSE(image->contains("default"));
    const auto* amount = descriptions->atAs<Dictionary>(1);
    EXPECT_EQ(amount->getAs<String>("key")->str(), "amount");
    EXPECT_EQ(amount->getAs<Number>("default")->doubleValue(), 0.5);
    EXPECT_EQ(amount->getAs<Number>("min")->doubleValue(), 0.0);
    EXPECT_EQ(amount->getAs<Number>("max")->doubleValue(), 1.0);
    // An index drops the fraction: 3.7 becomes 3, where rounding would give 4.
    EXPECT_EQ(descriptions->atAs<Dictionary>(2)->getAs<Number>("default")->int64Value(), 3);
    EXPECT_TRUE(descriptions->atAs<Dictionary>(3)->getAs<Boolean>("default")->value());
    // The three components given come back as four.
    EXPECT_EQ(descriptions->atAs<Dictionary>(4)->getAs<Array>("default")->count(), 4u);
    // The point was given no default, yet its description has one with two components.
    EXPECT_EQ(descriptions->atAs<Dictionary>(5)->getAs<Array>("default")->count(), 2u);
    EXPECT_EQ(descriptions->atAs<Dictionary>(6)->getAs<String>("default")->str(), "hello");
}

TEST_F(CompositionLoader, AcceptsCommentsAndTheExplicitBindingForms) {
    // The default "@x" of a string input is plain text: no published input x exists, so reading it
    // as a connection would refuse the document. Bindings are given both ways, as bare strings and
    // as objects, where "from" marks a connection and "value" a literal. Binding mode to "@name"
    // shows that a blend mode may also come from a string input.
    auto composition = loadGood(R"({
        // Comments are allowed.
        "inputs": [{"key": "inputImage", "type": "image"}, {"key": "name", "type": "string", "default": "@x"}],
        "patches": [
            {"id": "a", "class": "Blend", "inputs": {"inputImage": {"from": "@inputImage"}, "mode": {"value": "screen"}}},
            {"id": "b", "class": "Blend", "inputs": {"inputImage": "a.outputImage", "mode": "@name"}}
        ],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})");
    EXPECT_TRUE(composition);
}

} // namespace
