// The element's settings text typed by the composition's inputs.

#include "Hosts/GStreamer/SettingsStructure.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "tests/Hosts/GStreamer/ElementHarness.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace Zelt::Test {
namespace {

using namespace Zelt::Platform;

// The image input is there to be refused; the others give a number with a range, a boolean, two
// components and four, the shapes the cases below write as text.
constexpr char kComposition[] = R"(/*{
    "ISFVSN": "2",
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
        {"NAME": "enabled", "TYPE": "bool", "DEFAULT": true},
        {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.5]},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 1.0, 1.0, 1.0]}
    ]
}*/
void main() {
    vec4 color = IMG_THIS_NORM_PIXEL(inputImage);
    gl_FragColor = enabled ? mix(color, tint, amount * centre.x) : color;
}
)";

class SettingsStructure : public ::testing::Test {
protected:
    // The composition is loaded once and shared by the tests. detach() leaves a plain pointer,
    // which TearDownTestSuite gives back with release().
    static void SetUpTestSuite() {
        ensureGStreamer();
        sFolder = new TemporaryFolder();
        const std::string path = sFolder->file("inputs.fs");
        // The temporary stream closes at the end of this statement, so the file is complete when
        // load reads it.
        std::ofstream(path) << kComposition;
        std::string error;
        sComposition = Composition::load(path, &error).detach();
        ASSERT_NE(sComposition, nullptr) << error;
    }
    static void TearDownTestSuite() {
        if (sComposition) sComposition->release();
        delete sFolder;
    }

    // Flattens a value to doubles so that one comparison serves numbers, booleans and arrays: a
    // point <0.25,0.75> gives {0.25, 0.75} and true gives {1}. A value of another type gives an
    // empty list, and an array element that is no number is left out, so either shows up as a
    // mismatch.
    static std::vector<double> numbers(const Object* value) {
        std::vector<double> result;
        if (const auto* array = cast<Array>(value))
            for (size_t index = 0; index < array->count(); ++index)
                if (const auto* number = cast<Number>(array->at(index)))
                    result.push_back(number->doubleValue());
        if (const auto* number = cast<Number>(value)) result.push_back(number->doubleValue());
        if (const auto* boolean = cast<Boolean>(value)) result.push_back(boolean->value() ? 1 : 0);
        return result;
    }

    static inline TemporaryFolder* sFolder = nullptr;
    static inline Composition* sComposition = nullptr;
};

TEST_F(SettingsStructure, TypesEachValueByTheInputItNames) {
    struct Case {
        const char* text;
        const char* key;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"amount=0.25", "amount", {0.25}},
        {"amount=2", "amount", {1.0}},    // an integer, clamped to the input's range
        {"amount=-0.5", "amount", {0.0}}, // clamped from below
        {"enabled=false", "enabled", {0}},
        {"enabled=1", "enabled", {1}}, // a number for a boolean
        {"centre=<0.25,0.75>", "centre", {0.25, 0.75}},
        {"tint=<1.0,0.8,0.6,0.5>", "tint", {1.0, 0.8, 0.6, 0.5}},
        {"tint=<1.0,0.8,0.6>", "tint", {1.0, 0.8, 0.6, 1.0}}, // opaque when alpha is left out
        {"  amount = 0.75 ", "amount", {0.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto settings = GStreamer::parseSettings(*sComposition, c.text, &error);
        ASSERT_TRUE(settings) << error;
        // One entry, so inputs the text does not name are not filled in with their defaults.
        EXPECT_EQ(settings->count(), 1u);
        EXPECT_EQ(numbers(settings->get(c.key)), c.expected);
    }
}

TEST_F(SettingsStructure, SetsSeveralInputsAtOnceAndNothingForEmptyText) {
    std::string error;
    // The tint is written with integers here, and the commas inside its angle brackets do not
    // separate settings.
    const auto several =
        GStreamer::parseSettings(*sComposition, "amount=0.1, enabled=true, tint=<0,0,1,1>", &error);
    ASSERT_TRUE(several) << error;
    EXPECT_EQ(several->count(), 3u);
    const auto none = GStreamer::parseSettings(*sComposition, "   ", &error);
    // Blank text is no error: the result is an object with no entries, not the null that a refusal
    // gives.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
}

TEST_F(SettingsStructure, RefusesWhatTheCompositionCannotTakeAndSaysWhy) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The first two name something that cannot be set, the next four give a value of the wrong
    // kind or length, and the last two do not parse as a list of settings.
    const Case cases[] = {
        {"bogus=1", "has no input \"bogus\" to set (its inputs: amount, enabled, centre, tint)"},
        {"inputImage=1", "has no input \"inputImage\""},
        {"amount=hello", "input \"amount\" takes a number, not hello"},
        {"tint=<1,2>", "input \"tint\" takes a color"},
        {"centre=<1,2,3>", "input \"centre\" takes a point"},
        {"enabled=<1,2>", "input \"enabled\" takes a boolean"},
        {"amount", "are not KEY=VALUE"},
        {"amount=0.5,,", "are not KEY=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(GStreamer::parseSettings(*sComposition, c.text, &error));
        // The reason has to be a part of the message, not all of it, so a case can leave out the
        // text around it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
} // namespace Zelt::Test
