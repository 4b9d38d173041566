// Frames through the composition effect unit in graph-thread mode, driven through its class tables.

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "Unit/Units/Helpers/NuvoUtilities/NuvoUtilities.h"
#include "tests/Support/ClockProbe.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/UnitHarness.h"

#include <cmath>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::FrameTiming;
using Zelt::Test::UnitHarness;

namespace {

// Picks one byte of a packed pixel, counted from the lowest: 0 is blue, 1 green, 2 red, 3 alpha.
// For index 2 the pixel is shifted right by 16, and the cast then drops the alpha byte left above
// the red one.
uint8_t channel(uint32_t pixel, int index) {
    return static_cast<uint8_t>(pixel >> (8 * index));
}

// Clamps before it rounds, because the cast to uint8_t wraps instead of saturating: an unclamped
// 300 would become 44. In range it only rounds, so 178.44 gives 178.
uint8_t clamp255(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Timing of a frame at 30000/1001 frames per second, given as presentation value, duration and
// timescale. at(2) starts at 2002/30000 s, exactly where at(1) ends, because the step and the
// duration are the same integer.
FrameTiming at(int64_t index) {
    return {index * 1001, 1001, 30000};
}

} // namespace

class EffectUnitFrames : public Zelt::Test::BalancedTest {};

// Queues all three BGRA frames before rendering the first, so the sequence numbers and times
// checked on each output also show that frames leave in the order they came in. One more frame in
// another pixel format then goes through the same running unit.
TEST_F(EffectUnitFrames, RendersBGRAAnd2vuyFramesThroughSepiaWithTheInputsTiming) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("sepia.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);

    // Three different values, so that mixed-up channels would show. With blue and red exchanged
    // the red result would be about 146 instead of 178.
    const uint8_t b = 40, g = 120, r = 200;
    for (uint64_t i = 0; i < 3; ++i)
        harness.push(Zelt::Test::MakeBGRADataSample(32, 24, 10 + i, at(int64_t(i)), [&](int32_t, int32_t) {
            return Zelt::Test::PackBGRA(b, g, r, 255);
        }));
    for (uint64_t i = 0; i < 3; ++i) {
        auto out = harness.renderOne();
        ASSERT_TRUE(out) << i;
        ASSERT_TRUE(out->imageBuffer());
        EXPECT_EQ(out->imageBuffer()->pixelFormat(), kPixelFormat_BGRA32);
        EXPECT_EQ(out->sequenceNumber(), 10 + i);
        SampleTimingInfo timing{};
        ASSERT_EQ(out->getSampleTimingInfo(0, &timing), 0);
        EXPECT_EQ(MediaTimeCompare(timing.presentationTimeStamp, MediaTimeMake(int64_t(i) * 1001, 30000)), 0);
        EXPECT_EQ(MediaTimeCompare(timing.decodeTimeStamp, MediaTimeMake(int64_t(i) * 1001, 30000)), 0);
        EXPECT_EQ(MediaTimeCompare(timing.duration, MediaTimeMake(1001, 30000)), 0);
        const uint32_t pixel = Zelt::Test::PixelAt(*out->imageBuffer(), 7, 5);
        // Each output channel is a weighted sum of all three input channels. Here red is 78.6 +
        // 92.28 + 7.56 = 178.44, green 158.84 and blue 123.72, so 178, 159 and 124 are expected,
        // give or take one step of rounding.
        EXPECT_NEAR(channel(pixel, 2), clamp255(0.393 * r + 0.769 * g + 0.189 * b), 1);
        EXPECT_NEAR(channel(pixel, 1), clamp255(0.349 * r + 0.686 * g + 0.168 * b), 1);
        EXPECT_NEAR(channel(pixel, 0), clamp255(0.272 * r + 0.534 * g + 0.131 * b), 1);
        // The first frame carries number 10 and still has no flag, since there is no earlier frame
        // for it to have a gap to. Numbers 11 and 12 follow on directly.
        EXPECT_EQ(out->discontinuityFlags(), 0u);
    }

    // A '2vuy' frame of mid grey (Y 126, no chroma) comes out as sepia of grey 128.
    harness.push(Zelt::Test::Make2vuyDataSample(32, 24, 13, at(3), 126, 128, 128));
    auto out = harness.renderOne();
    ASSERT_TRUE(out);
    // Stretches video-range luma, 16 to 235, to 0 to 255: 110 * 255 / 219 is about 128.08. Chroma
    // of 128 is neutral, so red, green and blue all start from this one value.
    const double grey = (126 - 16) * 255.0 / 219.0;
    const uint32_t pixel = Zelt::Test::PixelAt(*out->imageBuffer(), 3, 3);
    // With equal channels the weights simply add up: red is 1.351 * 128.08, about 173, and blue
    // 0.937 * 128.08, about 120. The tolerance is 2 rather than 1 because the luma conversion can
    // add a rounding of its own.
    EXPECT_NEAR(channel(pixel, 2), clamp255((0.393 + 0.769 + 0.189) * grey), 2);
    EXPECT_NEAR(channel(pixel, 0), clamp255((0.272 + 0.534 + 0.131) * grey), 2);
    // The new input format drops the renderer; a size change is a discontinuity.
    EXPECT_EQ(out->sequenceNumber(), 13u);
}

// With no composition set the unit hands each sample on by pointer, whatever its kind: video,
// audio or one without data. The numbers 3, 9 and 1 are deliberately out of sequence and must not
// matter on this route.
TEST_F(EffectUnitFrames, WithoutAPathEverySampleComesBackAsTheSameObject) {
    UnitHarness harness;
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    Ref<SampleBuffer> samples[] = {
        Zelt::Test::MakeBGRADataSample(
            20, 20, 3, at(0), [](int32_t, int32_t) { return 0u; }, 0x40),
        Zelt::Test::MakeAudioSample(9, at(1)),
        Zelt::Test::MakeDatalessSample(1, at(2)),
    };
    for (auto& sample : samples) {
        SampleBuffer* expected = sample.get();
        // The array keeps its own reference and the harness gets another one, so the object is
        // still alive when its address is compared and when its flags are read after the loop.
        harness.push(sample.share());
        auto out = harness.renderOne();
        EXPECT_EQ(out.get(), expected);
    }
    // The flags the sample was made with are still exactly as they were: handing a sample on
    // neither clears bits nor adds any for the jumps in sequence numbers.
    EXPECT_EQ(samples[0]->discontinuityFlags(), 0x40u);
}

// Once a composition is set, samples without a picture produce no output. An audio sample leaves
// no trace, while a sample without data leaves a flag that waits for the next rendered frame.
TEST_F(EffectUnitFrames, NonVideoIsConsumedAndADatalessSampleFlagsTheNextOutputWithExactly8) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    auto white = [](int32_t, int32_t) { return 0xFFFFFFFFu; };

    harness.push(Zelt::Test::MakeAudioSample(0, at(0)));
    EXPECT_FALSE(harness.renderOne());
    harness.push(Zelt::Test::MakeBGRADataSample(20, 20, 1, at(1), white));
    auto first = harness.renderOne();
    ASSERT_TRUE(first);
    // Zero here shows that the audio sample consumed just before did not mark the frame.
    EXPECT_EQ(first->discontinuityFlags(), 0u);

    harness.push(Zelt::Test::MakeDatalessSample(7, at(2)));
    EXPECT_FALSE(harness.renderOne());
    harness.push(Zelt::Test::MakeBGRADataSample(20, 20, 2, at(3), white));
    auto next = harness.renderOne();
    ASSERT_TRUE(next);
    // The whole flag word is compared, so no other bit may be set. Frame 2 follows frame 1 without
    // a gap although the sample between them was numbered 7, which means that number does not
    // enter the comparison.
    EXPECT_EQ(next->discontinuityFlags(), kDiscontinuityFlag_SampleWithoutData);

    // Bits gathered after the marker add to it: here a gap in the sequence numbers.
    harness.push(Zelt::Test::MakeDatalessSample(8, at(4)));
    EXPECT_FALSE(harness.renderOne());
    harness.push(Zelt::Test::MakeBGRADataSample(20, 20, 9, at(5), white));
    // Frame 9 is measured against frame 2, the last one rendered, so 3 to 8 count as missing. Had
    // the marker's number 8 been taken as the previous one, 9 would follow it directly and the
    // second bit would be absent.
    auto gapped = harness.renderOne();
    ASSERT_TRUE(gapped);
    EXPECT_EQ(gapped->discontinuityFlags(),
              kDiscontinuityFlag_SampleWithoutData | kDiscontinuityFlag_FramesMissing);
}

TEST_F(EffectUnitFrames, SequenceGapsAndFormatChangesAreFlagged) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    auto grey = [](int32_t, int32_t) { return Zelt::Test::PackBGRA(90, 90, 90, 255); };

    // Number 5 has no predecessor and 6 follows it, so both expect 0. Then 8 skips 7 and expects
    // the missing-frames bit.
    const uint64_t sequence[] = {5, 6, 8};
    const uint32_t expected[] = {0, 0, kDiscontinuityFlag_FramesMissing};
    for (int i = 0; i < 3; ++i) {
        harness.push(Zelt::Test::MakeBGRADataSample(24, 24, sequence[i], at(i), grey));
        auto out = harness.renderOne();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->discontinuityFlags(), expected[i]) << sequence[i];
    }
    // No size was requested through the dimensions property, so the renderer takes the size of the
    // input frame.
    EXPECT_EQ(harness.unit().RendererDimensionsForTesting().width, 24);

    // A new size is a format change that counts as a discontinuity and makes a new renderer.
    harness.push(Zelt::Test::MakeBGRADataSample(40, 30, 9, at(3), grey));
    auto resized = harness.renderOne();
    ASSERT_TRUE(resized);
    // Sequence number 9 follows the 8 of the loop above, which keeps the missing-frames bit out
    // and lets the format change be compared alone.
    EXPECT_EQ(resized->discontinuityFlags(), kDiscontinuityFlag_FormatChanged);
    EXPECT_EQ(resized->imageBuffer()->width(), 40);
    EXPECT_EQ(harness.unit().RendererDimensionsForTesting().height, 30);

    // Padding the rows changes the format but not the picture: a new renderer, no flag.
    auto rows = MutableDictionary::create();
    rows->set(kFormatExtensionKey_BytesPerRow, Number::fromInt(160));
    harness.push(Zelt::Test::MakeBGRADataSample(40, 30, 10, at(4), grey, 0, rows.get()));
    auto padded = harness.renderOne();
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->discontinuityFlags(), 0u);
}

// Combines a requested size, the aspect flag and a source whose clean aperture is narrower than
// its full width, then reads the clock from the same outputs to show that the scaling leaves the
// media time untouched.
TEST_F(EffectUnitFrames, KeepsTheSourceAspectWhenAskedAndRendersAtTheInputsMediaTime) {
    UnitHarness harness;
    Zelt::Test::ClockProbe probe;
    ASSERT_EQ(harness.setPath(probe.path()), 0);
    const TesselDimensions request{640, 480};
    ASSERT_EQ(harness.set(kZeltUnitProperty_Dimensions, request), 0);
    const uint8_t keep = 1;
    ASSERT_EQ(harness.set(kZeltUnitProperty_MaintainSourcePixelAspectRatio, keep), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);

    auto aperture = MutableDictionary::create();
    aperture->set(kCleanApertureKey_Width, Number::fromInt(704));
    aperture->set(kCleanApertureKey_Height, Number::fromInt(480));
    aperture->set(kCleanApertureKey_HorizontalOffset, Number::fromInt(0));
    aperture->set(kCleanApertureKey_VerticalOffset, Number::fromInt(0));
    auto extensions = MutableDictionary::create();
    extensions->set(kFormatExtensionKey_CleanAperture, aperture.get());
    // Frames of 1001/30000 s: 0, 33.4 and 66.7 ms of media time.
    const int64_t milliseconds[] = {0, 33, 67};
    for (uint64_t i = 0; i < 3; ++i) {
        harness.push(Zelt::Test::MakeBGRADataSample(
            720, 480, i, at(int64_t(i)), [](int32_t, int32_t) { return 0xFF00FF00u; }, 0, extensions.get()));
        auto out = harness.renderOne();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->imageBuffer()->width(), 640);
        // The picture is fitted into 640 x 480 by the ratio of the clean aperture, 704 x 480, not
        // of the full 720 x 480. The width limits the scale, so the height is 480 * 640 / 704 =
        // 436.4, cut to 436; the full frame would have given about 427.
        EXPECT_EQ(out->imageBuffer()->height(), 436);
        const auto clock = Zelt::Test::ClockProbe::read(*out->imageBuffer());
        EXPECT_EQ(clock.milliseconds, milliseconds[i]) << "render time of frame " << i;
        EXPECT_EQ(clock.frameIndex, int64_t(i));
    }
}

// The flag is a byte, not a bool, so values other than 0 and 1 can be stored. This checks that the
// render size treats 2 and 255 just like 1.
TEST_F(EffectUnitFrames, EveryNonzeroAspectByteKeepsTheSourceAspect) {
    struct Case {
        uint8_t byte;
        int32_t width, height;
    };
    // Byte 0 fills the requested 640 x 480. The others keep the 704 x 480 aperture ratio, which
    // leaves a height of 480 * 640 / 704, or 436.
    const Case cases[] = {{0, 640, 480}, {1, 640, 436}, {2, 640, 436}, {255, 640, 436}};
    auto aperture = MutableDictionary::create();
    aperture->set(kCleanApertureKey_Width, Number::fromInt(704));
    aperture->set(kCleanApertureKey_Height, Number::fromInt(480));
    aperture->set(kCleanApertureKey_HorizontalOffset, Number::fromInt(0));
    aperture->set(kCleanApertureKey_VerticalOffset, Number::fromInt(0));
    auto extensions = MutableDictionary::create();
    extensions->set(kFormatExtensionKey_CleanAperture, aperture.get());
    for (const Case& c : cases) {
        UnitHarness harness;
        ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
        const TesselDimensions request{640, 480};
        ASSERT_EQ(harness.set(kZeltUnitProperty_Dimensions, request), 0);
        ASSERT_EQ(harness.set(kZeltUnitProperty_MaintainSourcePixelAspectRatio, c.byte), 0);
        ASSERT_EQ(harness.initialize(), 0);
        ASSERT_EQ(harness.start(), 0);
        harness.push(Zelt::Test::MakeBGRADataSample(
            720, 480, 0, at(0), [](int32_t, int32_t) { return 0xFF00FF00u; }, 0, extensions.get()));
        auto out = harness.renderOne();
        ASSERT_TRUE(out) << int(c.byte);
        EXPECT_EQ(out->imageBuffer()->width(), c.width) << int(c.byte);
        EXPECT_EQ(out->imageBuffer()->height(), c.height) << int(c.byte);
    }
}

TEST_F(EffectUnitFrames, CallbacksSeeTheRendererAndBothImages) {
    // Filled in through the refCon pointer, because lambdas that are to become plain function
    // pointers cannot capture. It is declared before the harness and so is destroyed after it,
    // which keeps the address given to the unit valid for the unit's whole life.
    struct Seen {
        int pre = 0, post = 0;
        bool rendererPresent = true;
        PixelBuffer* lastOutput = nullptr;
    } seen;
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    TesselCompositionCallbacks callbacks{[](CompositionRenderer* renderer, PixelBuffer* image, void* refCon) {
                                             auto* s = static_cast<Seen*>(refCon);
                                             ++s->pre;
                                             // The result is accumulated with a logical and, so a
                                             // single call without a renderer or image leaves it
                                             // false for good. As it starts out true, it says
                                             // something only together with the call counts
                                             // checked at the end.
                                             s->rendererPresent = s->rendererPresent && renderer && image;
                                         },
                                         [](CompositionRenderer* renderer, PixelBuffer* image, void* refCon) {
                                             auto* s = static_cast<Seen*>(refCon);
                                             ++s->post;
                                             s->rendererPresent = s->rendererPresent && renderer;
                                             s->lastOutput = image;
                                         },
                                         &seen};
    ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    harness.push(Zelt::Test::MakeBGRADataSample(20, 20, 0, at(0), [](int32_t, int32_t) { return 0u; }));
    auto out = harness.renderOne();
    ASSERT_TRUE(out);
    EXPECT_EQ(seen.pre, 1);
    EXPECT_EQ(seen.post, 1);
    EXPECT_TRUE(seen.rendererPresent);
    // Compares addresses, not contents: the image given to the second callback is the very buffer
    // the returned sample carries. The sample is still held here, so the stored raw pointer is
    // valid.
    EXPECT_EQ(seen.lastOutput, out->imageBuffer());
}

// A frame the unit cannot read makes the render call fail with a status and no sample. The failure
// is also remembered, and the next frame that does render carries it as a flag.
TEST_F(EffectUnitFrames, UnsupportedPixelFormatsFailAndFlagTheNextOutput) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    FormatDescription* raw = nullptr;
    ASSERT_EQ(FormatDescription::create(nullptr, kMediaType_Video, fourcc("abcd"), 8, 8, nullptr, &raw), 0);
    // adopt takes over the reference that the create call handed out through the raw pointer, so
    // the object is released at the end of the scope. The block and the sample below are treated
    // the same way.
    auto odd = adopt(raw);
    BlockBuffer* block = nullptr;
    ASSERT_EQ(BlockBuffer::createWithLength(nullptr, 256, &block), 0);
    auto data = adopt(block);
    // The fields are in the order duration, presentation time, decode time. The frame thus lasts
    // 1001/30000 s and starts at 0.
    const SampleTimingInfo timing{MediaTimeMake(1001, 30000), MediaTimeMake(0, 30000),
                                  MediaTimeMake(0, 30000)};
    const size_t size = 256;
    SampleBuffer* sample = nullptr;
    ASSERT_EQ(SampleBuffer::createWithDataBuffer(nullptr, data.get(), true, odd.get(), 1, 1, &timing, 1,
                                                 &size, 0, 0, &sample),
              0);
    harness.push(adopt(sample));
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    // Calls render directly rather than renderOne, because here the status itself is what is being
    // checked.
    EXPECT_EQ(harness.render(out, flags), kZeltUnitErr_FormatNotSupported);
    EXPECT_FALSE(out);
    harness.push(Zelt::Test::MakeBGRADataSample(20, 20, 1, at(1), [](int32_t, int32_t) { return 0u; }));
    auto next = harness.renderOne();
    ASSERT_TRUE(next);
    // Only the error bit is tested. The mask leaves open which other bits accompany it on this
    // first successful frame.
    EXPECT_EQ(next->discontinuityFlags() & kDiscontinuityFlag_ProcessingError,
              kDiscontinuityFlag_ProcessingError);
}

TEST_F(EffectUnitFrames, EndOfInputBeforeAnyFrameReturnsAtOnce) {
    UnitHarness harness;
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    harness.endOfInput();
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    // The end of the input is not an error: the status is 0 and there is no sample, so a caller
    // has to look at the flags to recognise it.
    EXPECT_EQ(harness.render(out, flags), 0);
    EXPECT_FALSE(out);
    EXPECT_EQ(flags, kZeltRenderFlag_EndOfData);
}
