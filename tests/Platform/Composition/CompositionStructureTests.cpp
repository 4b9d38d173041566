// The parts of a composition that need no rendering: the patch tree and its walk, the temporary
// instance and its values, and the examples shipped in Compositions/.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/CompositionInstance.h"
#include "Platform/Composition/Document/Patch.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

using namespace Zelt::Platform;
using namespace Zelt::Test;

namespace {

// Adds no members of its own, so the tests share nothing through it: each one loads the
// compositions it needs and can run in any order.
class CompositionStructure : public BalancedTest {};

std::string examplePath(const char* name) {
    return (examplesFolder() / name).string();
}

// Two parallel lists: record() appends to both on each call, so entry i of one and entry i of the
// other describe the same patch.
struct Visit {
    std::vector<std::string> classes;
    std::vector<std::string> identifiers;
};

// The context travels through the walk as an untyped pointer and the cast is unchecked, so this
// visitor must only be passed together with the address of a Visit.
void record(Patch* patch, void* context) {
    auto* visit = static_cast<Visit*>(context);
    visit->classes.push_back(patch->className());
    visit->identifiers.push_back(patch->identifier());
}

// The visitor of the effect unit: sets the flag when a sub-patch is a live video input.
void containsVideoInput(Patch* patch, void* context) {
    // The flag is only ever set, so a match survives the patches visited after it. The caller has
    // to put it back to false before each walk, or an earlier hit would carry over.
    if (patch->className() == "KorvidVideoInput") *static_cast<bool*>(context) = true;
}

TEST_F(CompositionStructure, TheWalkFindsTheVideoInputAtDepthTwo) {
    auto root = Composition::loadPatchGraph(examplePath("live-input.tessel"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->className(), "Root");

    bool found = false;
    // The last argument decides how deep the walk goes: with true it enters the macro and reaches
    // the camera, with false it stays with the root's own patches.
    walkSubpatches(root.get(), containsVideoInput, &found, true);
    EXPECT_TRUE(found);

    found = false;
    walkSubpatches(root.get(), containsVideoInput, &found, false);
    EXPECT_FALSE(found) << "the video input lies inside the macro, below the root's own patches";

    Visit visit;
    walkSubpatches(root.get(), record, &visit, true);
    // The order is part of the check: the macro "live" is visited before the "camera" inside it.
    // The root is the start of the walk and does not appear in the list itself.
    EXPECT_EQ(visit.identifiers, (std::vector<std::string>{"live", "camera", "adjust", "corner", "over"}));
    EXPECT_EQ(visit.classes,
              (std::vector<std::string>{"Macro", "KorvidVideoInput", "ColorControls", "Transform", "Blend"}));

    // The counter-example: even a full-depth walk must leave the flag alone when no patch has the
    // class looked for.
    found = false;
    auto sepia = Composition::loadPatchGraph(examplePath("sepia.tessel"));
    ASSERT_TRUE(sepia);
    walkSubpatches(sepia.get(), containsVideoInput, &found, true);
    EXPECT_FALSE(found);
}

TEST_F(CompositionStructure, TheTemporaryInstanceReportsTheDefaults) {
    auto composition = Composition::load(examplePath("picture-in-picture.tessel"));
    ASSERT_TRUE(composition);
    auto instance = CompositionInstance::create(composition.get());
    ASSERT_TRUE(instance);

    // An image input that nobody has set reads as null, while the number and point inputs below
    // report their defaults before any value is set.
    EXPECT_EQ(instance->valueForInputKey("inputImage"), nullptr);
    EXPECT_EQ(cast<Number>(instance->valueForInputKey("opacity"))->doubleValue(), 1.0);
    EXPECT_EQ(cast<Number>(instance->valueForInputKey("rotation"))->doubleValue(), 0.0);
    const auto* position = cast<Array>(instance->valueForInputKey("position"));
    ASSERT_TRUE(position);
    // This has to stop the test on failure, since the next lines read elements 0 and 1.
    ASSERT_EQ(position->count(), 2u);
    EXPECT_EQ(position->atAs<Number>(0)->doubleValue(), 0.3);
    EXPECT_EQ(position->atAs<Number>(1)->doubleValue(), 0.3);
    // An unknown key also reads as null, like the unset image above, so null alone does not tell
    // the two apart.
    EXPECT_EQ(instance->valueForInputKey("noSuchKey"), nullptr);
    EXPECT_FALSE(CompositionInstance::create(nullptr));
}

TEST_F(CompositionStructure, SettingAValueChecksTypeAndKey) {
    TempFolder folder;
    // One input for each type the table below exercises. The output takes the input image
    // directly, so no patches are needed.
    auto composition = Composition::load(folder.write("all.tessel", R"({
        "inputs": [
            {"key": "inputImage", "type": "image"},
            {"key": "amount", "type": "number", "default": 0.5, "min": 0, "max": 1},
            {"key": "count", "type": "index", "min": -2, "max": 10},
            {"key": "on", "type": "boolean"},
            {"key": "tint", "type": "color"},
            {"key": "where", "type": "point"},
            {"key": "label", "type": "string"}
        ],
        "outputs": [{"key": "outputImage", "source": "@inputImage"}]})"));
    ASSERT_TRUE(composition);
    // All cases run on this one instance, so a value set by one row is still there when the next
    // row starts.
    auto instance = CompositionInstance::create(composition.get());

    auto numbers = [](std::initializer_list<double> values) {
        std::vector<Ref<Object>> elements;
        for (double v : values)
            elements.push_back(Number::fromDouble(v));
        return Array::create(std::move(elements));
    };
    // Serves as both the value set and the value expected back in the image rows.
    auto image = makeImage(4, 2, fourcc("BGRA"));

    // The stored field matters only when accepted is true. There, a null means that the key must
    // read as null after the set.
    struct Case {
        const char* key;
        Ref<Object> value;
        bool accepted;
        Ref<Object> stored; // what reads back after an accepted set
    };
    // The order of the rows counts. Setting amount to -3 leaves 0.0, and the refused rows after it
    // must leave that 0.0 in place; the null for inputImage comes right after a real image, so
    // that clearing has something to clear. Limits clamp instead of refusing: 7 becomes 1.0 for
    // amount, and -7.5 becomes -2 for count. Conversion goes one way only: the number 0 is
    // accepted as false for on, but a boolean is refused for amount.
    Case cases[] = {
        {"amount", Number::fromDouble(0.25), true, Number::fromDouble(0.25)},
        {"amount", Number::fromInt(7), true, Number::fromDouble(1.0)}, // clamped to max
        {"amount", Number::fromDouble(-3), true, Number::fromDouble(0.0)},
        {"amount", Boolean::create(true), false, nullptr},
        {"amount", String::create("0.5"), false, nullptr},
        {"amount", Number::fromDouble(std::nan("")), false, nullptr},
        {"amount", nullptr, false, nullptr},
        {"count", Number::fromDouble(3.9), true, Number::fromInt(3)}, // truncated
        {"count", Number::fromDouble(-7.5), true, Number::fromInt(-2)},
        {"count", numbers({1}), false, nullptr},
        {"on", Boolean::create(true), true, Boolean::create(true)},
        {"on", Number::fromInt(0), true, Boolean::create(false)},
        {"on", String::create("yes"), false, nullptr},
        {"tint", numbers({0.1, 0.2, 0.3}), true, numbers({0.1, 0.2, 0.3, 1.0})}, // alpha added
        {"tint", numbers({0.1, 0.2, 0.3, 0.4}), true, numbers({0.1, 0.2, 0.3, 0.4})},
        {"tint", numbers({0.1, 0.2}), false, nullptr},
        {"tint", numbers({0.1, 0.2, 0.3, 0.4, 0.5}), false, nullptr},
        {"tint", Number::fromDouble(1), false, nullptr},
        {"where", numbers({0.5, 0.75}), true, numbers({0.5, 0.75})},
        {"where", numbers({0.5, 0.75, 1}), false, nullptr},
        {"label", String::create("text"), true, String::create("text")},
        {"label", Number::fromInt(3), false, nullptr},
        {"inputImage", Number::fromInt(3), false, nullptr},
        {"inputImage", image.share(), true, image.share()},
        {"inputImage", nullptr, true, nullptr}, // clears the image
        {"noSuchKey", Number::fromInt(1), false, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + (c.value ? c.value->type().name() : "null"));
        // Kept only as an address to compare in the refused branch, and not dereferenced, because
        // an accepted set may replace the object behind it.
        Object* before = instance->valueForInputKey(c.key);
        EXPECT_EQ(instance->setValueForInputKey(c.value.get(), c.key), c.accepted);
        Object* after = instance->valueForInputKey(c.key);
        if (!c.accepted) {
            EXPECT_EQ(after, before) << "a refused value changes nothing";
        } else if (!c.stored) {
            EXPECT_EQ(after, nullptr);
        } else {
            ASSERT_TRUE(after);
            // Compared apart from the value, so that a number left in place of a boolean is
            // reported as a type mismatch. The std::string makes this a comparison of text, not of
            // pointers.
            EXPECT_EQ(after->type().name(), std::string(c.stored->type().name()));
            EXPECT_TRUE(after->isEqual(*c.stored));
        }
    }
}

TEST_F(CompositionStructure, EveryExampleLoads) {
    size_t examples = 0;
    // The iteration does not enter subfolders and its order is unspecified, so the trace below
    // names the file that a failure belongs to.
    for (const auto& entry : std::filesystem::directory_iterator(examplesFolder())) {
        const auto extension = entry.path().extension();
        if (extension != ".tessel" && extension != ".fs") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::string error;
        auto composition = Composition::load(entry.path().string(), &error);
        // Does not stop the loop, so one broken example still lets the others be tried; the file
        // is counted either way.
        EXPECT_TRUE(composition) << error;
        ++examples;
    }
    // Without this lower bound an empty folder would pass, as the loop would have nothing to
    // check. Eight is also the number of rows in the table below.
    EXPECT_GE(examples, 8u);

    struct Expectation {
        const char* name;
        bool imageFilter;
    };
    const Expectation expectations[] = {
        {"identity.tessel", true},
        {"sepia.tessel", true},
        {"blur.tessel", true},
        {"vignette.fs", true},
        {"picture-in-picture.tessel", true},
        {"plasma.tessel", false},
        {"live-input.tessel", true},
        {"invert.tessel", true},
    };
    for (const auto& expectation : expectations) {
        SCOPED_TRACE(expectation.name);
        // Loaded by name, so a renamed or removed example fails here even if the count above still
        // holds.
        auto composition = Composition::load(examplePath(expectation.name));
        ASSERT_TRUE(composition);
        EXPECT_EQ(composition->isImageFilter(), expectation.imageFilter);
    }
}

} // namespace
