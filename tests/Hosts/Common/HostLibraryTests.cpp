// The host library: loading the bundle, a unit driven through its tables with failures that name
// what failed, status names, and samples made over image buffers.

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/HostUnit.h"
#include "Hosts/Common/SampleFactory.h"
#include "Hosts/Common/SampleTiming.h"
#include "Hosts/Common/UnitBundle.h"
#include "Hosts/Common/UnitStatusNames.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace Zelt::Test {
namespace {

using namespace Zelt::Platform;
using Hosts::HostError;

// Runs the action and hands back the text of the HostError it throws. An action that throws
// nothing yields a fixed phrase instead, so a call that wrongly succeeds shows up as a readable
// mismatch. Exceptions of other types are not caught here and fail the test through the framework.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const HostError& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(UnitBundle, RefusesWhatIsNotTheBundleWithTheLoadersReason) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // The two cases fail at different stages: the first path names no file, so loading itself
    // fails, while the second is a library that loads but lacks the entry point. Only a fragment
    // of each message is searched for, so the rest of the wording may vary.
    for (const Case& c :
         {Case{"/nonexistent/ZeltUnitTesselPatch.so", "cannot load the unit bundle: /nonexistent"},
          Case{ZELT_PLATFORM_LIBRARY_PATH, "has no entry point ZeltUnitTesselPatchEntry"}}) {
        const std::string message = messageOf([&c] { Hosts::UnitBundle bundle(c.path); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(UnitStatusNames, NameTheStatusesAUnitReturns) {
    struct Case {
        int32_t status;
        const char* expected;
    };
    // A known status gives its name followed by the number in brackets. 424242 has no name, so it
    // checks the fallback, which still shows the number.
    for (const Case& c : {Case{-67438, "kZeltUnitErr_InvalidPropertyValue (-67438)"},
                          Case{-67444, "kZeltUnitErr_CannotDoWhenInitialized (-67444)"},
                          Case{-50, "kZeltStatus_BadParameter (-50)"}, Case{424242, "status 424242"}})
        EXPECT_EQ(Hosts::describeUnitStatus(c.status), c.expected);
}

class HostUnitTest : public BalancedTest {
protected:
    // Held by the fixture so that the bundle outlives the units, which are locals of the test
    // bodies and are destroyed first.
    Hosts::UnitBundle mBundle{ZELT_BUNDLE_PATH};
};

TEST_F(HostUnitTest, SetsAndReadsPropertiesThroughTheTable) {
    Hosts::HostUnit unit(mBundle, "unit 1");
    EXPECT_TRUE(unit.hasProperty(Unit::kZeltEffectUnitProperty_TesselPatchPath));
    EXPECT_FALSE(unit.hasProperty(99999));
    const int32_t size[2] = {320, 180};
    unit.setProperty(Unit::kZeltUnitProperty_Dimensions, 0, size, sizeof size, "setting the size");
    // Starts at zero so that 320 and 180 can only come from the read.
    int32_t read[2] = {0, 0};
    EXPECT_EQ(unit.getProperty(Unit::kZeltUnitProperty_Dimensions, 0, read, sizeof read), 0);
    EXPECT_EQ(read[0], 320);
    EXPECT_EQ(read[1], 180);
}

TEST_F(HostUnitTest, FailuresNameTheUnitWhatFailedAndTheStatus) {
    Hosts::HostUnit unit(mBundle, "unit 2 (sepia)");
    struct Case {
        std::function<void()> action;
        std::string expected;
    };
    // Two bytes, where the property takes two int32_t values, eight bytes in all; the write is
    // refused with the invalid value status.
    const uint16_t wrongSize = 1;
    auto notAComposition = String::create("/nonexistent/none.tessel");
    // A borrowed pointer: notAComposition has to stay alive until the cases below have run.
    String* path = notAComposition.get();
    const Case cases[] = {
        {[&] { unit.setValue(Unit::kZeltUnitProperty_Dimensions, wrongSize, "setting the size"); },
         "unit 2 (sepia): setting the size failed: kZeltUnitErr_InvalidPropertyValue (-67438)"},
        {[&] {
             unit.setValue(Unit::kZeltEffectUnitProperty_TesselPatchPath, path, "loading the composition");
         },
         "unit 2 (sepia): loading the composition failed: kZeltUnitErr_InvalidPropertyValue (-67438)"},
        {[&] {
             // Initializing first is what makes the queue size write fail. This case stays last
             // because the unit remains initialized afterwards, and the earlier cases run on one
             // that is not.
             unit.initialize();
             unit.setValue(Unit::kZeltUnitProperty_CoprocessingQueueSize, uint32_t{3},
                           "setting the queue size");
         },
         "unit 2 (sepia): setting the queue size failed: kZeltUnitErr_CannotDoWhenInitialized (-67444)"},
    };
    // The actions run here, in array order, not when the array is built.
    for (const Case& c : cases)
        EXPECT_EQ(messageOf(c.action), c.expected);
    // Undoes the initialize made inside the last case, which the failed write left in force.
    unit.uninitialize();
}

class SampleFactoryTest : public BalancedTest {
protected:
    static Ref<PixelBuffer> image(int32_t width, int32_t height) {
        PixelBuffer* made = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(PixelBuffer::create(nullptr, width, height, kPixelFormat_BGRA32, 0, &made), 0);
        return Ref<PixelBuffer>::adopt(made);
    }
};

TEST_F(SampleFactoryTest, GivesTimesSequenceNumbersAndOneFormatPerGeometry) {
    Hosts::SampleFactory factory(Hosts::SampleStorage::ImageBuffer);
    auto first = factory.makeSample(image(32, 18), MediaTimeMake(0, 30), MediaTimeMake(1, 30));
    auto second = factory.makeSample(image(32, 18), MediaTimeMake(1, 30), MediaTimeMake(2, 30));
    // Starts at 3/30, where the second sample ends (1/30 plus 2/30). Only the width differs from
    // the earlier images, which is enough to need another format.
    auto resized = factory.makeSample(image(48, 18), MediaTimeMake(3, 30), MediaTimeMake(1, 30));
    EXPECT_EQ(first->sequenceNumber(), 0u);
    EXPECT_EQ(second->sequenceNumber(), 1u);
    EXPECT_EQ(resized->sequenceNumber(), 2u);
    // Compares the description objects themselves, not their contents: equal geometry must share
    // one object.
    EXPECT_EQ(first->formatDescription(), second->formatDescription());
    EXPECT_NE(second->formatDescription(), resized->formatDescription());
    const auto timing = Hosts::firstSampleTiming(*second);
    ASSERT_TRUE(timing);
    EXPECT_EQ(MediaTimeCompare(timing->presentationTimeStamp, MediaTimeMake(1, 30)), 0);
    EXPECT_EQ(MediaTimeCompare(timing->duration, MediaTimeMake(2, 30)), 0);
    // No decode time is passed to makeSample; it is expected to equal the presentation time.
    EXPECT_EQ(MediaTimeCompare(timing->decodeTimeStamp, MediaTimeMake(1, 30)), 0);
    EXPECT_EQ(second->imageBuffer()->width(), 32);
}

TEST_F(SampleFactoryTest, CarriesThePixelAspectAndMatrixInTheFormat) {
    Hosts::SampleFactory factory(Hosts::SampleStorage::ImageBuffer);
    Hosts::FrameFormatHints hints;
    hints.pixelAspectRatio = Hosts::Rational{10, 11};
    hints.yCbCrMatrix = std::string(kYCbCrMatrix_ITU_R_601_4);
    // The hints must be set before the sample is made, since its format is where they are looked
    // for below.
    factory.setHints(hints);
    auto sample = factory.makeSample(image(32, 18), MediaTimeMake(0, 30), MediaTimeMake(1, 30));
    const FormatDescription& format = *sample->formatDescription();
    // The aspect and matrix objects are borrowed from the format, so the sample has to outlive
    // these checks.
    const auto* aspect = cast<Dictionary>(format.extension(kFormatExtensionKey_PixelAspectRatio));
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(cast<Number>(aspect->get(kPixelAspectRatioKey_HorizontalSpacing))->int32Value(), 10);
    EXPECT_EQ(cast<Number>(aspect->get(kPixelAspectRatioKey_VerticalSpacing))->int32Value(), 11);
    const auto* matrix = cast<String>(format.extension(kFormatExtensionKey_YCbCrMatrix));
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->str(), kYCbCrMatrix_ITU_R_601_4);
}

} // namespace
} // namespace Zelt::Test
