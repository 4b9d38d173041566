// --set values typed by a composition's published inputs.

#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Tools/tessel/Commands/CompositionSettings.h"
#include "Tools/tessel/Commands/InspectCommand.h"
#include "Tools/tessel/ToolError.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using ::testing::HasSubstr;

namespace {

// A composition that publishes one input of every type, built from patches that need no GL.
constexpr char kEveryType[] = R"({
  "version": 1,
  "inputs": [
    {"key": "inputImage", "type": "image"},
    {"key": "amount", "type": "number", "default": 0.5, "min": 0.0, "max": 2.0},
    {"key": "count", "type": "index", "default": 1, "min": 0, "max": 8},
    {"key": "enabled", "type": "boolean", "default": true},
    {"key": "tint", "type": "color", "default": [1.0, 0.5, 0.25, 1.0]},
    {"key": "centre", "type": "point", "default": [0.5, 0.5]},
    {"key": "label", "type": "string", "default": "none"}
  ],
  "outputs": [{"key": "outputImage", "source": "@inputImage"}]
})";

// Loads the composition afresh for each test. The base class takes its snapshot of live objects
// before these members exist, so the composition counts towards the balance.
class Settings : public Zelt::Test::BalancedTest {
protected:
    void SetUp() override {
        folder.write("every.tessel", kEveryType);
        std::string error;
        composition = Composition::load(folder.file("every.tessel"), &error);
        // A fatal failure in SetUp() keeps the test body from running, so tests may dereference
        // the composition unchecked.
        ASSERT_NE(composition, nullptr) << error;
    }
    void TearDown() override {
        // Must be released before the base compares the counters: members are destroyed only after
        // TearDown(), and a composition still held would be reported as a leak.
        composition = nullptr;
        BalancedTest::TearDown();
    }
    Zelt::Test::TemporaryFolder folder;
    Ref<Composition> composition;
};

} // namespace

TEST_F(Settings, ValuesTakeTheTypeOfTheirInput) {
    struct Case {
        const char* assignment;
        const char* key;
        const char* expected; // as inspect prints values
    };
    // Numbers may carry spaces, a sign or an exponent: " -3e-1 " reads as -0.3 and is raised to
    // the minimum 0, while "+12" drops to the maximum 8. The point declares no range, so its -1
    // stays. Only the first '=' separates key from value, which lets a label contain further ones,
    // and commas too.
    const Case cases[] = {
        {"amount=1.25", "amount", "1.25"},
        {"amount=7", "amount", "2"}, // clamped to the input's range
        {"amount= -3e-1 ", "amount", "0"},
        {"count=3", "count", "3"},
        {"count=+12", "count", "8"},
        {"enabled=off", "enabled", "false"},
        {"enabled=yes", "enabled", "true"},
        {"enabled=0", "enabled", "false"},
        {"tint=1,0,0", "tint", "1,0,0,1"}, // alpha 1 added
        {"tint=0.1,0.2,0.3,0.4", "tint", "0.1,0.2,0.3,0.4"},
        {"centre=0.25,-1", "centre", "0.25,-1"},
        {"label=a=b, c", "label", "\"a=b, c\""},
        {"label=", "label", "\"\""},
    };
    for (const Case& c : cases) {
        const auto settings = parseCompositionSettings(*composition, "every.tessel", {c.assignment});
        // Exactly one entry shows that inputs left unassigned are not filled in with their
        // defaults.
        ASSERT_EQ(settings->count(), 1u) << c.assignment;
        EXPECT_EQ(formatCompositionValue(settings->get(c.key)), c.expected) << c.assignment;
    }
    // Several assignments, the later one of a key winning.
    const auto settings =
        parseCompositionSettings(*composition, "every.tessel", {"count=2", "amount=1", "count=4"});
    // Three assignments leave two entries, since the second count replaces 2 with 4 instead of
    // adding another.
    EXPECT_EQ(settings->count(), 2u);
    EXPECT_EQ(formatCompositionValue(settings->get("count")), "4");
}

TEST_F(Settings, RefusalsNameTheAssignmentAndTheReason) {
    struct Case {
        const char* assignment;
        const char* reason;
    };
    // Reasons are matched as substrings, so some rows give just the start of the message. The
    // first row pins the whole list of inputs, in declaration order and without inputImage, which
    // cannot be set this way. The last two rows lack a '=' or a key and get the message about the
    // form.
    const Case cases[] = {
        {"speed=1",
         "every.tessel has no input \"speed\" (its inputs: amount, count, enabled, tint, centre, label)"},
        {"amount=much", "amount takes a number, not \"much\""},
        {"amount=", "amount takes a number"},
        {"amount=inf", "amount takes a number"},
        {"count=1.5", "count takes a whole number"},
        {"enabled=maybe", "enabled takes true or false"},
        {"tint=1,0", "tint takes a color r,g,b or r,g,b,a"},
        {"tint=1,0,0,1,1", "tint takes a color"},
        {"tint=1,,0", "tint takes a color"},
        {"centre=1", "centre takes a point x,y"},
        {"inputImage=photo.png", "inputImage is an image input"},
        {"amount", "expected KEY=VALUE"},
        {"=1", "expected KEY=VALUE"},
    };
    for (const Case& c : cases) {
        try {
            (void)parseCompositionSettings(*composition, "every.tessel", {c.assignment});
            // Without this an accepted assignment would pass unnoticed. It is not fatal, so the
            // remaining cases still run; an exception of another type would leave the loop and
            // fail the test.
            ADD_FAILURE() << c.assignment << " was accepted";
        } catch (const ToolError& error) {
            // The message must quote the assignment as typed, for example "--set amount=much: ",
            // so that a user with several can tell which one was refused.
            EXPECT_THAT(error.what(), HasSubstr(std::string("--set ") + c.assignment + ": ")) << c.assignment;
            EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.assignment;
        }
    }
}
