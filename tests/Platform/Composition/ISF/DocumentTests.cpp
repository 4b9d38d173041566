/*
 * Checks how an ISF shader, GLSL source with a JSON header in its first comment, is read into a
 * Document, and with what message a bad one is refused. Most tests build a source with isfSource()
 * and pass it to parse(), which expects a document, or to errorOf(), which expects a refusal and
 * returns its message. Tables of cases then compare the document's fields, or look for a part of
 * the message. Tests of companion vertex shaders and imported images work on files in scratch
 * folders, since there the location and kind of a file decide the outcome.
 */
#include "Platform/Composition/ISF/Document.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "tests/Platform/Composition/ISF/IsfTestSupport.h"
#include "tests/Support/FifoWatch.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Platform::Isf;
using Zelt::Test::isfSource;
using Zelt::Test::ScratchFolder;

namespace {

// Uses no input, target or imported image, so a declaration found in the finished shader has to
// come from the header.
const char* kPassThrough = "void main() { gl_FragColor = vec4(1.0); }\n";

// Fixture whose two helpers read a source under the file name test.fs, the name that error
// messages then start with. Neither passes a vertex shader.
class IsfDocumentTest : public Zelt::Test::BalancedTest {
protected:
    // Returns null after recording the failure, so callers assert the result before they use it.
    // An empty folder stands for a shader that was not read from a file, which may not import
    // images.
    Ref<Document> parse(const std::string& source, const std::string& folder = {}) {
        std::string error;
        Ref<Document> document = Document::createFromSource(source, {}, folder, &error, "test.fs");
        EXPECT_TRUE(document) << error;
        return document;
    }
    // The counterpart of parse(): being read is the failure here. The message is returned so that
    // the caller can look for the part that matters to its case.
    std::string errorOf(const std::string& source, const std::string& folder = {}) {
        std::string error;
        Ref<Document> document = Document::createFromSource(source, {}, folder, &error, "test.fs");
        EXPECT_FALSE(document) << "parsed, but should not:\n" << source;
        return error;
    }
};

// Flattens a header value into numbers, so that one table can hold all input types: true gives
// {1}, 0.5 gives {0.5} and [0.25, 0.75] gives both numbers. A value of another kind gives an empty
// list. The tests are not chained with else, which relies on a value being only one of the three
// kinds.
std::vector<double> numbersOf(const Object* value) {
    std::vector<double> result;
    if (const auto* number = cast<Number>(value)) result.push_back(number->doubleValue());
    if (const auto* flag = cast<Boolean>(value)) result.push_back(flag->value() ? 1.0 : 0.0);
    // The elements have to be numbers, as the result of atAs() is used without a check.
    if (const auto* array = cast<Array>(value))
        for (size_t i = 0; i < array->count(); ++i)
            result.push_back(array->atAs<Number>(i)->doubleValue());
    return result;
}

} // namespace

TEST_F(IsfDocumentTest, ReadsTheDescriptiveKeys) {
    auto document = parse(R"(/*{
        "ISFVSN": "2.1", "VSN": "3.0.1", "DESCRIPTION": "Tints", "CREDIT": "someone",
        "CATEGORIES": ["Color", "Stylize"]
    }*/
    void main() { gl_FragColor = vec4(1.0); })");
    ASSERT_TRUE(document);
    // version() is the leading number of ISFVSN, 2 for "2.1", while isfVersion() keeps the text as
    // written. VSN is the version of the shader file itself and comes back through fileVersion().
    EXPECT_EQ(document->version(), 2);
    EXPECT_EQ(document->isfVersion(), "2.1");
    EXPECT_EQ(document->fileVersion(), "3.0.1");
    EXPECT_EQ(document->description(), "Tints");
    EXPECT_EQ(document->credit(), "someone");
    EXPECT_EQ(document->categories(), (std::vector<std::string>{"Color", "Stylize"}));
    EXPECT_TRUE(document->inputs().empty());
    // A header without PASSES still gives one pass. Its target of -1 means that it draws to the
    // output and not into a named buffer.
    ASSERT_EQ(document->passes().size(), 1u);
    EXPECT_EQ(document->passes()[0].target, -1);
    EXPECT_TRUE(document->isGenerator());
}

// Reads one input of each type and compares it with a table row, then looks at what numbers cannot
// show: labels, sample counts, the kind of number and the declarations in the shader.
TEST_F(IsfDocumentTest, ReadsEveryInputTypeWithItsValues) {
    auto document = parse(isfSource(R"("INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "flash", "TYPE": "event", "LABEL": "Flash"},
        {"NAME": "invert", "TYPE": "bool", "DEFAULT": true, "IDENTITY": false},
        {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1, 2], "LABELS": ["Off", "Soft", "Hard"], "DEFAULT": 1},
        {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0, "MAX": 2.0, "IDENTITY": 1.0},
        {"NAME": "center", "TYPE": "point2D", "DEFAULT": [0.25, 0.75], "MIN": [0, 0], "MAX": [1, 1]},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 0.5, 0.25, 0.5]},
        {"NAME": "wave", "TYPE": "audio", "MAX": 64},
        {"NAME": "spectrum", "TYPE": "audioFFT"}
    ])",
                                    kPassThrough));
    ASSERT_TRUE(document);
    // An empty list means that the document holds no such value, which differs from {0}: the event
    // has a default of 0 without the header giving one, and the image has none.
    struct Expected {
        const char* name;
        InputType type;
        std::vector<double> defaultValue;
        std::vector<double> minValue;
        std::vector<double> maxValue;
        std::vector<double> identity;
    };
    // Rows stand in the order of the header, because the loop pairs them with the inputs by index.
    const Expected expected[] = {
        {"inputImage", InputType::Image, {}, {}, {}, {}},
        {"flash", InputType::Event, {0}, {}, {}, {}},
        {"invert", InputType::Bool, {1}, {}, {}, {0}},
        {"mode", InputType::Long, {1}, {}, {}, {}},
        {"amount", InputType::Float, {0.5}, {0}, {2}, {1}},
        {"center", InputType::Point2D, {0.25, 0.75}, {0, 0}, {1, 1}, {}},
        {"tint", InputType::Color, {1, 0.5, 0.25, 0.5}, {}, {}, {}},
        {"wave", InputType::Audio, {}, {}, {}, {}},
        {"spectrum", InputType::AudioFFT, {}, {}, {}, {}},
    };
    // Fatal, so the loop does not index past the inputs when some were dropped.
    ASSERT_EQ(document->inputs().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Input& input = document->inputs()[i];
        SCOPED_TRACE(input.name);
        EXPECT_EQ(input.name, expected[i].name);
        EXPECT_EQ(input.type, expected[i].type);
        EXPECT_EQ(numbersOf(input.defaultValue.get()), expected[i].defaultValue);
        EXPECT_EQ(numbersOf(input.minValue.get()), expected[i].minValue);
        EXPECT_EQ(numbersOf(input.maxValue.get()), expected[i].maxValue);
        EXPECT_EQ(numbersOf(input.identityValue.get()), expected[i].identity);
    }
    const Input* mode = document->findInput("mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->values, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(mode->labels, (std::vector<std::string>{"Off", "Soft", "Hard"}));
    // numbersOf() turns 1 and 1.0 into the same double, so it takes a check of its own to see that
    // the default of a long stays an integer.
    EXPECT_TRUE(cast<Number>(mode->defaultValue.get()) &&
                !cast<Number>(mode->defaultValue.get())->isFloatingPoint());
    EXPECT_EQ(document->findInput("flash")->label, "Flash");
    // For audio inputs MAX is a number of samples. It arrives here and not in maxValue, which the
    // table expects to be empty; without MAX the count is 0.
    EXPECT_EQ(document->findInput("wave")->audioSamples, 64);
    EXPECT_EQ(document->findInput("spectrum")->audioSamples, 0);
    EXPECT_EQ(document->findInput("missing"), nullptr);
    EXPECT_STREQ(inputTypeName(InputType::AudioFFT), "audioFFT");
    EXPECT_STREQ(inputTypeName(InputType::Point2D), "point2D");

    // Each input is declared in the shader with its GLSL type.
    const std::string& fs = document->fragmentShader();
    // An event is declared as a bool, like a bool input, and both audio types as textures. The
    // image brings a second uniform for its size.
    for (const char* declaration :
         {"uniform sampler2D inputImage;", "uniform vec2 _inputImage_imgSize;", "uniform bool flash;",
          "uniform bool invert;", "uniform int mode;", "uniform float amount;", "uniform vec2 center;",
          "uniform vec4 tint;", "uniform sampler2D wave;", "uniform sampler2D spectrum;"})
        EXPECT_NE(fs.find(declaration), std::string::npos) << declaration;
}

// Leaves out DEFAULT, LABELS or the alpha of a color and checks what is put in their place.
TEST_F(IsfDocumentTest, FillsInDefaultsTheHeaderLeavesOut) {
    auto document = parse(isfSource(R"("INPUTS": [
        {"NAME": "a", "TYPE": "float"},
        {"NAME": "b", "TYPE": "float", "MIN": 2, "MAX": 5},
        {"NAME": "c", "TYPE": "float", "MIN": -5, "MAX": -1},
        {"NAME": "d", "TYPE": "long", "VALUES": [4, 8]},
        {"NAME": "e", "TYPE": "long", "MIN": 3},
        {"NAME": "f", "TYPE": "bool"},
        {"NAME": "g", "TYPE": "point2D"},
        {"NAME": "h", "TYPE": "color"},
        {"NAME": "i", "TYPE": "color", "DEFAULT": [0.1, 0.2, 0.3]},
        {"NAME": "j", "TYPE": "long", "VALUES": [1, 2, 3], "LABELS": ["one"]}
    ])",
                                    kPassThrough));
    ASSERT_TRUE(document);
    // For a float the default is 0 moved into the range: 0 without one, 2 for 2 to 5, and -1 for
    // -5 to -1. A long takes the first of its VALUES, 4 for [4, 8], or else its MIN. A color is
    // opaque black, and one given with three numbers gets an alpha of 1.
    const std::vector<std::vector<double>> expected = {
        {0}, {2}, {-1}, {4}, {3}, {0}, {0, 0}, {0, 0, 0, 1}, {0.1, 0.2, 0.3, 1}, {1}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(numbersOf(document->inputs()[i].defaultValue.get()), expected[i])
            << document->inputs()[i].name;
    // LABELS shorter than VALUES is filled up with the values as text, so there is a label for
    // each value: 2 and 3 get "2" and "3".
    EXPECT_EQ(document->findInput("j")->labels, (std::vector<std::string>{"one", "2", "3"}));
}

// Each header has one thing wrong, and the message has to say which input and which key it is
// about.
TEST_F(IsfDocumentTest, RefusesBadInputsWithClearMessages) {
    struct Case {
        const char* inputs;
        const char* message;
    };
    // An input is named by its position, counted from 1, until its NAME is known, and by its name
    // after that. Reserved names cover the variables ISF itself gives a shader, as TIME, and the
    // gl_ prefix of GLSL.
    const Case cases[] = {
        {R"("INPUTS": {"NAME": "a"})", "test.fs: INPUTS must be an array"},
        {R"("INPUTS": [3])", "input 1 is not a JSON object"},
        {R"("INPUTS": [{"TYPE": "float"}])", "input 1 has no NAME string"},
        {R"("INPUTS": [{"NAME": "a"}])", "input 'a' has no TYPE string"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "double"}])", "input 'a': unknown TYPE 'double'"},
        {R"("INPUTS": [{"NAME": "two words", "TYPE": "float"}])",
         "the name 'two words' is not a shader identifier"},
        {R"("INPUTS": [{"NAME": "9lives", "TYPE": "float"}])", "is not a shader identifier"},
        {R"("INPUTS": [{"NAME": "TIME", "TYPE": "float"}])", "input 'TIME': the name 'TIME' is reserved"},
        {R"("INPUTS": [{"NAME": "gl_Color", "TYPE": "float"}])", "is reserved"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "float"}, {"NAME": "a", "TYPE": "bool"}])",
         "the name 'a' is used twice"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "float", "DEFAULT": "high"}])",
         "input 'a': DEFAULT must be a number, not \"high\""},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "bool", "DEFAULT": [1]}])", "DEFAULT must be true or false"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "color", "DEFAULT": [1, 0]}])",
         "DEFAULT must be an array of 3 or 4 numbers"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "point2D", "MAX": [1, "x"]}])",
         "MAX must be an array of 2 numbers"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "long", "VALUES": [1, "two"]}])",
         "VALUES must be an array of numbers"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "audio", "MAX": 0}])",
         "MAX (the number of samples) must be a number"},
        {R"("INPUTS": [{"NAME": "a", "TYPE": "audioFFT", "MAX": 1e9}])", "from 1 to 16384"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(isfSource(c.inputs, kPassThrough));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.inputs << "\ngave: " << error;
    }
}

// The nesting is valid JSON, so the refusal has to come from the type of DEFAULT. Code that went
// one call deeper for each level, while reading, describing or freeing the value, would use up the
// stack here.
TEST_F(IsfDocumentTest, DeeplyNestedHeaderValuesAreRefusedWithoutOverflowing) {
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    const std::string error = errorOf(
        isfSource(R"("INPUTS": [{"NAME": "a", "TYPE": "float", "DEFAULT": )" + nested + "}]", kPassThrough));
    // The message describes the outermost array alone, which holds one element, rather than
    // writing out the whole value.
    EXPECT_NE(error.find("input 'a': DEFAULT must be a number, not an array of 1"), std::string::npos)
        << error;
}

// The position has to be that in the shader file and not in the JSON text, since the header may
// begin after blank lines or further along a line.
TEST_F(IsfDocumentTest, ReportsBadJsonWithTheLineAndColumnInTheFile) {
    struct Case {
        const char* source;
        const char* position;
    };
    const Case cases[] = {
        // The second comma on line 3.
        {"/*{\n  \"ISFVSN\": \"2\",\n  \"INPUTS\": [ {\"NAME\": \"a\",, } ]\n}*/\nvoid main() {}\n",
         "line 3, column 28"},
        // Columns count from the start of the file's line, and point at the end of the token that
        // does not fit (here the string "2" where a colon belongs).
        {"\n\n  /*{ \"ISFVSN\" \"2\" }*/\nvoid main() {}\n", "line 3, column 18"},
        // Unterminated object: the error is at the end of the header.
        {"/*{\n\"ISFVSN\": \"2\",\n\"INPUTS\": []\n*/\nvoid main() {}\n", "line 4, column 1"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.source);
        EXPECT_NE(error.find(std::string("test.fs: ") + c.position + ": bad JSON in the header"),
                  std::string::npos)
            << c.source << "\ngave: " << error;
    }
    // From here on the JSON syntax is not at fault: the header is absent, its comment is left
    // open, it holds an array instead of an object, or ISFVSN has the wrong type.
    EXPECT_NE(errorOf("void main() {}\n").find("no ISF header"), std::string::npos);
    EXPECT_NE(errorOf("/* {} \nvoid main() {}\n").find("line 1, column 1: the header comment is not closed"),
              std::string::npos);
    EXPECT_NE(errorOf("/*[1, 2]*/ void main() {}").find("the header is not a JSON object"),
              std::string::npos);
    EXPECT_NE(errorOf("/*{\"ISFVSN\": true}*/ void main() {}").find("ISFVSN must be a version"),
              std::string::npos);
}

// Covers the way from a pass to its size: the pass names a target, its expressions refer to
// inputs, and evaluate() takes the values of all variables in a fixed order.
TEST_F(IsfDocumentTest, ReadsPassesAndEvaluatesTheirSizesAgainstInputs) {
    auto document = parse(isfSource(R"j("INPUTS": [
            {"NAME": "inputImage", "TYPE": "image"},
            {"NAME": "blurAmount", "TYPE": "float", "DEFAULT": 4},
            {"NAME": "levels", "TYPE": "long", "DEFAULT": 2}
        ],
        "PASSES": [
            {"TARGET": "small", "WIDTH": "floor($WIDTH / $blurAmount)", "HEIGHT": "max($HEIGHT/$levels, 10)"},
            {"TARGET": "history", "PERSISTENT": true, "FLOAT": true},
            {"TARGET": "small", "WIDTH": 32, "HEIGHT": "$HEIGHT"},
            {}
        ])j",
                                    kPassThrough));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->passes().size(), 4u);
    // Two targets for four passes: the first and third both name small and share an entry, and the
    // last names none. Entries stand in the order in which the passes first name them.
    ASSERT_EQ(document->targets().size(), 2u);
    EXPECT_EQ(document->targets()[0].name, "small");
    EXPECT_FALSE(document->targets()[0].persistent);
    EXPECT_FALSE(document->targets()[0].floatPixels);
    EXPECT_EQ(document->targets()[1].name, "history");
    EXPECT_TRUE(document->targets()[1].persistent);
    EXPECT_TRUE(document->targets()[1].floatPixels);
    EXPECT_EQ(document->passes()[0].target, 0);
    EXPECT_EQ(document->passes()[1].target, 1);
    EXPECT_EQ(document->passes()[2].target, 0);
    EXPECT_EQ(document->passes()[3].target, -1);
    // A pass that gives no size has a null expression, so code must test for one before it
    // evaluates.
    EXPECT_FALSE(document->passes()[1].width);
    // This order is the contract of evaluate(): the frame size first, then the inputs as the
    // header lists them. The image keeps a place although it is not a number, so the places of
    // those after it do not shift.
    EXPECT_EQ(document->expressionVariables(),
              (std::vector<std::string>{"WIDTH", "HEIGHT", "inputImage", "blurAmount", "levels"}));

    // small0 and small2 are the sizes expected of the first and third pass, which draw into the
    // same target at different sizes.
    struct Case {
        double width, height, blurAmount, levels;
        double small0Width, small0Height, small2Width, small2Height;
    };
    // The last row tries the rounding and the lower bound: floor(100 / 7) = 14, and max(10 / 3,
    // 10) = 10. The third pass has the constant width 32 and follows the frame's height.
    const Case cases[] = {
        {640, 480, 4, 2, 160, 240, 32, 480},
        {1920, 1080, 3, 4, 640, 270, 32, 1080},
        {100, 10, 7, 3, 14, 10, 32, 10},
    };
    const auto& passes = document->passes();
    for (const Case& c : cases) {
        // In the order of expressionVariables(); the 0 fills the place of inputImage, which none
        // of the expressions uses.
        const std::vector<double> values = {c.width, c.height, 0, c.blurAmount, c.levels};
        EXPECT_EQ(passes[0].width->evaluate(values), c.small0Width);
        EXPECT_EQ(passes[0].height->evaluate(values), c.small0Height);
        EXPECT_EQ(passes[2].width->evaluate(values), c.small2Width);
        EXPECT_EQ(passes[2].height->evaluate(values), c.small2Height);
    }
    // Targets are samplers of the shader.
    EXPECT_NE(document->fragmentShader().find("uniform sampler2D small;"), std::string::npos);
    EXPECT_NE(document->fragmentShader().find("uniform sampler2D history;"), std::string::npos);
}

TEST_F(IsfDocumentTest, RefusesBadPasses) {
    struct Case {
        const char* entries;
        const char* message;
    };
    // Passes are counted from 1, so the bad one after {} is pass 2. '$WIDTH/' has seven
    // characters, and column 8 is the place just after them, where an operand is missing. Targets
    // share one set of names with the inputs, and a point2D cannot be used in an expression
    // because it is not a single number.
    const Case cases[] = {
        {R"("PASSES": {"TARGET": "a"})", "PASSES must be an array"},
        {R"("PASSES": ["a"])", "pass 1 is not a JSON object"},
        {R"("PASSES": [{"TARGET": 3}])", "pass 1: TARGET must be a buffer name"},
        {R"("PASSES": [{"TARGET": "a b"}])", "pass 1: the name 'a b' is not a shader identifier"},
        {R"("PASSES": [{}, {"TARGET": "a", "WIDTH": "$WIDTH/"}])", "pass 2: WIDTH '$WIDTH/': column 8"},
        {R"("PASSES": [{"TARGET": "a", "HEIGHT": "$depth"}])", "unknown variable '$depth'"},
        {R"("PASSES": [{"TARGET": "a", "HEIGHT": [1]}])", "HEIGHT must be an expression string"},
        {R"("PASSES": [{"TARGET": "a", "PERSISTENT": "sometimes"}])", "PERSISTENT must be true or false"},
        {R"("INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
            "PASSES": [{"TARGET": "inputImage"}])",
         "the name 'inputImage' is used twice"},
        {R"("INPUTS": [{"NAME": "where", "TYPE": "point2D"}],
            "PASSES": [{"TARGET": "a", "WIDTH": "$where * 2"}])",
         "uses $where, which is not a number"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(isfSource(c.entries, kPassThrough));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.entries << "\ngave: " << error;
    }
}

// Puts different things at the path of the companion, one after another, and loads the same shader
// each time. A companion that exists but may not be used has to fail the whole load, not be passed
// over as if there were none.
TEST_F(IsfDocumentTest, TheCompanionVertexShaderMustBeARegularFileOfTheShadersFolder) {
    namespace fs = std::filesystem;
    ScratchFolder folder;
    // A second folder, so that a link can lead to a file that exists and can be read; a refusal is
    // then due to where the file is.
    ScratchFolder outside;
    const char* vertex = "void main() { isf_vertShaderInit(); }\n";
    const fs::path secret = outside.write("secret", "root:x:0:0:secret\n");
    const fs::path elsewhere = outside.write("valid.vs", vertex);
    const fs::path inside = folder.write("shaders/real.vs", vertex);
    const fs::path shader = folder.write("shaders/x.fs", isfSource("", kPassThrough));
    // The companion has the shader's name with the extension vs and lies beside it.
    const fs::path companion = folder.path() / "shaders" / "x.vs";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* message; // empty: the companion is read and used
    };
    // The relative link is resolved from the folder it lies in: the first .. leads from shaders to
    // the scratch folder and the second to its parent, so this case needs both scratch folders to
    // have the same parent. The last link stays within the folder and is followed.
    const Case cases[] = {
        {"a link to a secret outside", [&] { fs::create_symlink(secret, companion); }, "outside"},
        {"a link to a valid shader outside", [&] { fs::create_symlink(elsewhere, companion); }, "outside"},
        {"a relative link that climbs out",
         [&] { fs::create_symlink("../../" + outside.path().filename().string() + "/valid.vs", companion); },
         "outside"},
        {"a folder", [&] { fs::create_directory(companion); }, "not a regular file"},
        {"a link to a file of the folder", [&] { fs::create_symlink(inside, companion); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        std::string error;
        auto document = Document::createFromFile(shader.string(), &error);
        // An empty message marks the case that has to load.
        if (*c.message) {
            EXPECT_FALSE(document);
            EXPECT_NE(error.find("companion vertex shader"), std::string::npos) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        } else {
            ASSERT_TRUE(document) << error;
            EXPECT_TRUE(document->hasCustomVertexShader());
        }
        // Removes the link and not the file it leads to. The path has to be free again, as
        // creating the next link or folder fails where something exists.
        fs::remove(companion);
    }

    // A FIFO is refused without waiting for a writer.
    std::string error;
    // Opening a FIFO for reading blocks until someone opens it for writing, so a reader that
    // opened first and looked at the kind of file later would hang. The watch tells whether that
    // happened.
    Zelt::Test::FifoWatch fifo(companion);
    EXPECT_FALSE(Document::createFromFile(shader.string(), &error));
    EXPECT_FALSE(fifo.readerWaited()) << "the reader waited in open() for a writer of the FIFO";
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The same requirement as for the companion vertex shader, on the separate path that reads
// imported images.
TEST_F(IsfDocumentTest, AnImportedFifoIsRefusedWithoutWaitingForAWriter) {
    ScratchFolder folder;
    Zelt::Test::FifoWatch fifo(folder.path() / "pic.png");
    const std::string error = errorOf(isfSource(R"("IMPORTED": {"pic": {"PATH": "pic.png"}})", kPassThrough),
                                      folder.path().string());
    EXPECT_FALSE(fifo.readerWaited()) << "the reader waited in open() for a writer of the FIFO";
    EXPECT_NE(error.find("FIFO"), std::string::npos) << error;
}

TEST_F(IsfDocumentTest, ImportedPixelsAreBoundedForAllImagesTogether) {
    // The bound is checked against the PNG header, before anything is decoded: a small file that
    // claims 16384x16384 pixels (1 GiB as RGBA) is refused by the bound, not by the decoder.
    ScratchFolder folder;
    // 16384 * 16384 is 268435456 pixels. The file holds a header that claims them and needs none
    // of their data, so the test stays cheap.
    Zelt::Test::writePngHeaderClaiming(folder.path() / "huge.png", 16384, 16384);
    Zelt::Test::writePng(folder.path() / "a.png", 1, 1, {1, 2, 3, 4});
    Zelt::Test::writePng(folder.path() / "b.png", 1, 1, {5, 6, 7, 8});
    const std::string error = errorOf(
        isfSource(R"("IMPORTED": {"huge": {"PATH": "huge.png"}})", kPassThrough), folder.path().string());
    EXPECT_NE(error.find("IMPORTED 'huge'"), std::string::npos) << error;
    EXPECT_NE(error.find("16384x16384"), std::string::npos) << error;
    EXPECT_NE(error.find("at most " + std::to_string(kMaxImportedPixels) + " pixels"), std::string::npos)
        << error;

    // A budget handed in is shared by every image and document that loads with it.
    ImportBudget budget;
    // One pixel is enough for a.png, which has 1x1. That leaves 1 - 1 = 0 for b.png, so the
    // refusal has to name b and report 0 left.
    budget.pixelsLeft = 1;
    const std::string two =
        isfSource(R"("IMPORTED": {"a": {"PATH": "a.png"}, "b": {"PATH": "b.png"}})", kPassThrough);
    std::string shared;
    EXPECT_FALSE(Document::createFromSource(two, {}, folder.path().string(), &shared, "test.fs", &budget));
    EXPECT_NE(shared.find("IMPORTED 'b'"), std::string::npos) << shared;
    EXPECT_NE(shared.find("0 are left"), std::string::npos) << shared;
    // The same two images load when no budget is passed, so it was the shared budget that refused
    // them and not the files.
    EXPECT_TRUE(parse(two, folder.path().string())) << "a document without a budget handed in has its own";
}

TEST_F(IsfDocumentTest, BoundsMacroExpansionAndUniformsOfTheShader) {
    // Ten macros that each use the one before ten times: M1 stands for 10 copies of x, M2 for 100
    // and M10 for 10^10, from a source of less than a kilobyte.
    std::string bomb = "#define M0 x\n";
    for (int level = 1; level <= 10; ++level) {
        bomb += "#define M" + std::to_string(level);
        for (int i = 0; i < 10; ++i)
            bomb += " M" + std::to_string(level - 1);
        bomb += "\n";
    }
    std::string inputs;
    // Each float input becomes a uniform of the program, so 1100 of them go over the bound as long
    // as kMaxProgramUniforms is below that number.
    for (int i = 0; i < 1100; ++i)
        inputs +=
            std::string(i ? ", " : "") + R"({"NAME": "f)" + std::to_string(i) + R"(", "TYPE": "float"})";
    struct Case {
        const char* what;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {"a bomb in the fragment shader", isfSource("", bomb + "void main() { M10; }\n"),
         "fragment shader: its macros expand it to more than " + std::to_string(kMaxExpandedShaderSource)},
        {"more inputs than a program may have uniforms",
         isfSource("\"INPUTS\": [" + inputs + "]", kPassThrough),
         "at most " + std::to_string(kMaxProgramUniforms)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = errorOf(c.source);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error.substr(0, 400);
    }
    std::string error;
    // The second argument is the vertex shader. It is measured as well, and the message tells the
    // two shaders apart.
    EXPECT_FALSE(Document::createFromSource(isfSource("", kPassThrough), bomb + "void main() { M10; }\n", {},
                                            &error, "test.fs"));
    EXPECT_NE(error.find("vertex shader: its macros expand"), std::string::npos) << error.substr(0, 400);
}

// The offending text is a megabyte long, and the message has to stay short while still giving the
// position in the whole text.
TEST_F(IsfDocumentTest, HugeBadExpressionsAndNamesAreCutInTheMessageKeepingTheColumn) {
    const size_t mega = 1u << 20;
    struct Case {
        const char* what;
        std::string expression;
        std::string expected; // substrings of the message
    };
    // Columns count from 1 over the full expression: after 1048576 digits the stray character is
    // at 1048577, and after half as many at 524289. A column counted in the shortened text would
    // fail here.
    const Case cases[] = {
        {"a stray character at the end", std::string(mega, '1') + "#",
         "column " + std::to_string(mega + 1) + ": unexpected '#'"},
        {"a stray character in the middle", std::string(mega / 2, '1') + "#" + std::string(mega / 2, '1'),
         "column " + std::to_string(mega / 2 + 1) + ": unexpected '#'"},
        {"a huge unknown name", std::string(mega, 'x'), "characters"},
        {"a huge bad number", "1." + std::string(mega, '5') + ".5", "bad number"},
        {"a huge unknown variable", "$" + std::string(mega, 'v'), "unknown variable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = errorOf(
            isfSource(R"("PASSES": [{"TARGET": "a", "WIDTH": ")" + c.expression + R"("}])", kPassThrough));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error.substr(0, 400);
        EXPECT_NE(error.find("pass 1: WIDTH"), std::string::npos) << error.substr(0, 400);
        // The bound covers the whole message, with the file name and the pass in front. The output
        // on failure is cut too, so a message that was not shortened does not flood the log.
        EXPECT_LT(error.size(), 400u) << error.substr(0, 400);
    }
    // Names of the header are cut the same way.
    const std::string longName(mega, 'n');
    // The first name ends in a space and an x, which makes it no identifier; the second is the key
    // of an import without a PATH.
    const std::string named[] = {
        isfSource(R"("INPUTS": [{"NAME": ")" + longName + R"( x", "TYPE": "float"}])", kPassThrough),
        isfSource(R"("IMPORTED": {")" + longName + R"(": {}})", kPassThrough),
    };
    for (const std::string& source : named) {
        const std::string error = errorOf(source);
        EXPECT_NE(error.find("characters"), std::string::npos) << error.substr(0, 400);
        EXPECT_LT(error.size(), 400u) << error.substr(0, 400);
    }
}

// Checks both forms of PERSISTENT_BUFFERS, a list of names and a dictionary with settings, and the
// translation of version 1 names in the code.
TEST_F(IsfDocumentTest, ReadsVersionOneFiles) {
    // Without ISFVSN: version 1, persistent buffers listed apart, the vv_ names in the code.
    auto listed = parse(R"(/*{
        "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
        "PERSISTENT_BUFFERS": ["trail"],
        "PASSES": [{"TARGET": "trail"}, {}]
    }*/
    void main() { gl_FragColor = IMG_NORM_PIXEL(trail, vv_FragNormCoord); })");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->version(), 1);
    EXPECT_TRUE(listed->isfVersion().empty());
    ASSERT_EQ(listed->targets().size(), 1u);
    // The pass itself does not say PERSISTENT; this comes from the list, which is matched to the
    // target by name.
    EXPECT_TRUE(listed->targets()[0].persistent);
    EXPECT_EQ(listed->passes()[0].target, 0);
    // The old name must be gone and not merely be joined by the new one. The pixel macro is turned
    // into a plain texture() call on the sampler of the target.
    EXPECT_EQ(listed->fragmentShader().find("vv_FragNormCoord"), std::string::npos);
    EXPECT_NE(listed->fragmentShader().find("texture(trail, isf_FragNormCoord)"), std::string::npos);

    // The dictionary form carries sizes and precision; a pass without sizes takes them.
    auto described = parse(R"(/*{
        "PERSISTENT_BUFFERS": {"data": {"WIDTH": 1, "HEIGHT": "$HEIGHT/2", "FLOAT": true}, "plain": {}},
        "PASSES": [{"TARGET": "data"}, {"TARGET": "plain"}, {"TARGET": "data", "WIDTH": 8}]
    }*/
    void main() { gl_FragColor = vec4(1.0); })");
    ASSERT_TRUE(described);
    ASSERT_EQ(described->targets().size(), 2u);
    EXPECT_TRUE(described->targets()[0].persistent);
    EXPECT_TRUE(described->targets()[0].floatPixels);
    EXPECT_TRUE(described->targets()[1].persistent);
    EXPECT_FALSE(described->targets()[1].floatPixels);
    // The header has no inputs, so the frame's width and height are all the variables there are.
    const std::vector<double> size = {640, 480};
    const auto& passes = described->passes();
    ASSERT_TRUE(passes[0].width && passes[0].height);
    EXPECT_EQ(passes[0].width->evaluate(size), 1);
    EXPECT_EQ(passes[0].height->evaluate(size), 240);
    // An empty dictionary entry makes the buffer persistent and gives no size to take over.
    EXPECT_FALSE(passes[1].width);
    EXPECT_EQ(passes[2].width->evaluate(size), 8);
    // Width and height are taken over separately: this pass has its own width of 8, and its height
    // comes from the buffer's $HEIGHT/2, which is 480 / 2 = 240.
    EXPECT_EQ(passes[2].height->evaluate(size), 240);

    EXPECT_NE(errorOf(R"(/*{"PERSISTENT_BUFFERS": 3}*/ void main() {})").find("PERSISTENT_BUFFERS must be"),
              std::string::npos);
}

TEST_F(IsfDocumentTest, TellsFiltersTransitionsAndGeneratorsApart) {
    struct Case {
        const char* inputs;
        bool filter;
        bool transition;
    };
    // Names and types both count: inputImage as a float makes no filter, and startImage with
    // endImage makes no transition until progress is there too.
    const Case cases[] = {
        {R"("INPUTS": [{"NAME": "inputImage", "TYPE": "image"}])", true, false},
        {R"("INPUTS": [{"NAME": "inputImage", "TYPE": "float"}])", false, false},
        {R"("INPUTS": [{"NAME": "startImage", "TYPE": "image"}, {"NAME": "endImage", "TYPE": "image"},
                       {"NAME": "progress", "TYPE": "float"}])",
         false, true},
        {R"("INPUTS": [{"NAME": "startImage", "TYPE": "image"}, {"NAME": "endImage", "TYPE": "image"}])",
         false, false},
        {R"("INPUTS": [{"NAME": "level", "TYPE": "float"}])", false, false},
    };
    for (const Case& c : cases) {
        auto document = parse(isfSource(c.inputs, kPassThrough));
        ASSERT_TRUE(document);
        EXPECT_EQ(document->isImageFilter(), c.filter) << c.inputs;
        EXPECT_EQ(document->isTransition(), c.transition) << c.inputs;
        // A generator is whatever is neither of the others, so each shader is exactly one of the
        // three.
        EXPECT_EQ(document->isGenerator(), !c.filter && !c.transition) << c.inputs;
    }
}

TEST_F(IsfDocumentTest, ImportsPngImagesInsideTheFolderOnly) {
    ScratchFolder folder;
    // Top row red, green; bottom row blue, white.
    Zelt::Test::writePng(folder.path() / "images" / "pic.png", 2, 2,
                         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    folder.write("images/not-a-png.png", "plain text");
    // A path may contain .. as long as it ends up inside the folder, so what is checked is where
    // it leads and not how it is spelled.
    auto document =
        parse(isfSource(R"("IMPORTED": {"pic": {"PATH": "./images/../images/pic.png"}})", kPassThrough),
              folder.path().string());
    ASSERT_TRUE(document);
    ASSERT_EQ(document->imported().size(), 1u);
    const ImportedImage& image = document->imported()[0];
    EXPECT_EQ(image.name, "pic");
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    // Bottom row first.
    EXPECT_EQ(image.rgba,
              (std::vector<uint8_t>{0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}));
    EXPECT_NE(document->fragmentShader().find("uniform sampler2D pic;"), std::string::npos);

    // The link inside inner leads to the system's folder for temporary files. A path through it
    // has no .. and still leaves the folder, which shows only once links are resolved.
    std::filesystem::create_directories(folder.path() / "inner");
    std::filesystem::create_symlink(std::filesystem::temp_directory_path(),
                                    folder.path() / "inner" / "outside");
    struct Case {
        std::string imported;
        std::string folder;
        const char* message;
    };
    const std::string inner = (folder.path() / "inner").string();
    // With inner as the shader's folder, ../images/pic.png is a good PNG that exists, so it is
    // refused for its place alone. In a/../../images/pic.png the first .. cancels a and the second
    // leaves inner.
    const Case cases[] = {
        {R"({"pic": {"PATH": "/etc/hostname"}})", inner, "is absolute"},
        {R"({"pic": {"PATH": "../images/pic.png"}})", inner, "leaves the shader's folder"},
        {R"({"pic": {"PATH": "a/../../images/pic.png"}})", inner, "leaves the shader's folder"},
        {R"({"pic": {"PATH": "outside/x.png"}})", inner, "leaves the shader's folder"},
        {R"({"pic": {"PATH": "missing.png"}})", folder.path().string(), "cannot read PNG"},
        {R"({"pic": {"PATH": "images/not-a-png.png"}})", folder.path().string(),
         "imported images must be PNG files"},
        {R"({"pic": {}})", folder.path().string(), "IMPORTED 'pic' has no PATH"},
        {R"({"pic": {"PATH": "images/pic.png"}})", "", "can only be imported by a shader read from a file"},
        {R"(7)", folder.path().string(), "IMPORTED must be a dictionary"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(isfSource("\"IMPORTED\": " + c.imported, kPassThrough), c.folder);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.imported << "\ngave: " << error;
    }
}

// Loads the same file before and after its companion is written, so the difference between the two
// documents comes from the companion.
TEST_F(IsfDocumentTest, ReadsFilesWithTheirCompanionVertexShader) {
    ScratchFolder folder;
    const auto fs = folder.write(
        "wave.fs",
        isfSource("", "varying vec2 shifted;\nvoid main() { gl_FragColor = vec4(shifted, 0.0, 1.0); }\n"));
    std::string error;
    auto alone = Document::createFromFile(fs.string(), &error);
    ASSERT_TRUE(alone) << error;
    EXPECT_FALSE(alone->hasCustomVertexShader());

    folder.write(
        "wave.vs",
        "varying vec2 shifted;\nvoid main() { isf_vertShaderInit(); shifted = isf_FragNormCoord; }\n");
    auto paired = Document::createFromFile(fs.string(), &error);
    ASSERT_TRUE(paired) << error;
    EXPECT_TRUE(paired->hasCustomVertexShader());
    // A varying becomes an output of the vertex shader and an input of the fragment shader. Both
    // have to be rewritten, with the same type and name, for the program to link.
    EXPECT_NE(paired->vertexShader().find("out vec2 shifted;"), std::string::npos);
    EXPECT_NE(paired->fragmentShader().find("in vec2 shifted;"), std::string::npos);

    EXPECT_FALSE(Document::createFromFile((folder.path() / "absent.fs").string(), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    // A bad file names itself in the message.
    const auto bad = folder.write("bad.fs", "/*{ \"INPUTS\": 5 }*/");
    EXPECT_FALSE(Document::createFromFile(bad.string(), &error));
    // rfind() with position 0 looks at the beginning only, so this asks that the message start
    // with the file's name, without its folder.
    EXPECT_EQ(error.rfind("bad.fs: ", 0), 0u) << error;
}
