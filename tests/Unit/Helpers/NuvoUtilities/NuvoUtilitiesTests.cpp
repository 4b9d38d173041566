/*
 * Exercises three helpers that stand between a media sample and an image: one fits a requested
 * size to the visible part of a video format, one reads an image description from a sample, and
 * one returns the sample's pixels as a pixel buffer. The builders chain together: a block buffer
 * and a video format go into a sample, and the sample goes to the helper under test. New objects
 * arrive through raw out-pointers and are adopted at once, which keeps the retain counts exact.
 * Refusals are told apart by status: -50 for a null argument, unit error codes for unusable
 * samples.
 */
#include "Unit/Units/Helpers/NuvoUtilities/NuvoUtilities.h"

#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;

namespace {

// The create call hands back a reference the caller owns, and adopt takes it over without adding
// another. A failed creation is reported with EXPECT because ASSERT can only be used in functions
// that return void.
Ref<FormatDescription> videoFormat(uint32_t subtype, int32_t width, int32_t height,
                                   const Dictionary* extensions = nullptr) {
    FormatDescription* format = nullptr;
    EXPECT_EQ(
        FormatDescription::create(nullptr, kMediaType_Video, subtype, width, height, extensions, &format), 0);
    return adopt(format);
}

// Builds a format whose coded size and clean aperture are given separately, so a test can tell
// which of the two a helper reads. Both offsets are zero, and the aperture size is stored as a
// double because it may be fractional.
Ref<FormatDescription> apertureFormat(int32_t width, int32_t height, double apertureWidth,
                                      double apertureHeight) {
    auto aperture = MutableDictionary::create();
    aperture->set(kCleanApertureKey_Width, Number::fromDouble(apertureWidth));
    aperture->set(kCleanApertureKey_Height, Number::fromDouble(apertureHeight));
    aperture->set(kCleanApertureKey_HorizontalOffset, Number::fromInt(0));
    aperture->set(kCleanApertureKey_VerticalOffset, Number::fromInt(0));
    auto extensions = MutableDictionary::create();
    extensions->set(kFormatExtensionKey_CleanAperture, aperture.get());
    return videoFormat(kPixelFormat_2vuy, width, height, extensions.get());
}

// Wraps the whole block as one sample with one timing entry and one size entry, the size being the
// block's full length. Passing false for ready gives a sample that has its bytes but is marked as
// not ready. The data pointer is dereferenced and must not be null.
Ref<SampleBuffer> dataSample(BlockBuffer* data, FormatDescription* format, bool ready = true) {
    SampleTimingInfo timing{MediaTimeMake(1001, 30000), MediaTimeMake(0, 30000), kMediaTimeInvalid};
    const size_t size = data->dataLength();
    SampleBuffer* sample = nullptr;
    EXPECT_EQ(SampleBuffer::createWithDataBuffer(nullptr, data, ready, format, 1, 1, &timing, 1, &size, 0, 0,
                                                 &sample),
              0);
    return adopt(sample);
}

// The contents are not filled in here, so tests may rely on the length, address and retain count
// of the block but not on its byte values.
Ref<BlockBuffer> bytes(size_t length) {
    BlockBuffer* buffer = nullptr;
    EXPECT_EQ(BlockBuffer::createWithLength(nullptr, length, &buffer), 0);
    return adopt(buffer);
}

} // namespace

class NuvoUtilities : public Zelt::Test::BalancedTest {};

TEST_F(NuvoUtilities, FitsTheRequestToTheVisibleAspect) {
    // The side that is too long for the source shape shrinks and the other stays. For 640x480 and
    // a 704x480 source, 640 * 480 / 704 = 436.4 gives a height of 436; for 720x576, 480 * 720 /
    // 576 = 600 gives the width. In the 2 % row the fitted height would be 1064, 16 less than 1080
    // or about 1.5 %, so the request stands.
    struct Case {
        int32_t requestWidth, requestHeight;
        double sourceWidth, sourceHeight;
        int32_t width, height;
    } cases[] = {
        {640, 480, 704, 480, 640, 436},       // shrinks the height
        {640, 480, 720, 576, 600, 480},       // shrinks the width
        {640, 480, 639, 479, 640, 480},       // within 4 pixels: the request
        {1280, 720, 1280, 718, 1280, 720},    // within 4 pixels
        {1920, 1080, 1920, 1064, 1920, 1080}, // within 2 %
        {320, 240, 720, 480, 320, 214},       // 213 rounded up to even
        {640, 480, 0.5, 480, 640, 480},       // less than a pixel: unchanged
    };
    for (const Case& c : cases) {
        // The coded size is 8 larger than the aperture in both directions, so a fit based on the
        // coded size would show. In the first row it would be 640 * 488 / 712 = 438.7 instead of
        // 436.4. The margin also keeps the coded width above zero for the half-pixel aperture,
        // where 8.5 is cut to 8.
        auto format = apertureFormat(static_cast<int32_t>(c.sourceWidth + 8),
                                     static_cast<int32_t>(c.sourceHeight + 8), c.sourceWidth, c.sourceHeight);
        // The two variables carry the request in and the fitted size out, so they are set afresh
        // for each case.
        int32_t width = c.requestWidth, height = c.requestHeight;
        FitDimensionsToPresentationSize(format.get(), &width, &height);
        EXPECT_EQ(width, c.width) << c.sourceWidth << "x" << c.sourceHeight;
        EXPECT_EQ(height, c.height) << c.sourceWidth << "x" << c.sourceHeight;
    }
}

TEST_F(NuvoUtilities, DescribesADataSampleWithRowBytesFromTheLength) {
    auto format = videoFormat(kPixelFormat_2vuy, 720, 486);
    // The format carries no row-bytes extension, so the stride has to come from the length: 699840
    // / 486 rows = 1440, which is also 720 pixels at 2 bytes each.
    auto data = bytes(699840);
    auto sample = dataSample(data.get(), format.get());
    ImageDescription description;
    ASSERT_EQ(GetImageDescriptionFromSampleBuffer(nullptr, sample.get(), &description), 0);
    EXPECT_EQ(description.width, 720);
    EXPECT_EQ(description.height, 486);
    EXPECT_EQ(description.bytesPerRow, 1440u);
    EXPECT_EQ(description.pixelFormat, kPixelFormat_2vuy);
    // An attachments dictionary is present even though this format was made without extensions.
    EXPECT_TRUE(description.attachments);
    EXPECT_EQ(GetImageDescriptionFromSampleBuffer(nullptr, nullptr, &description), -50);
    EXPECT_EQ(GetImageDescriptionFromSampleBuffer(nullptr, sample.get(), nullptr), -50);
}

TEST_F(NuvoUtilities, RowBytesExtensionWinsAndColourTravelsAsAttachments) {
    auto extensions = MutableDictionary::create();
    // Eight BGRA pixels fill 32 bytes, so a stride of 64 leaves 32 bytes of padding in each row.
    extensions->set(kFormatExtensionKey_BytesPerRow, Number::fromInt(64));
    extensions->set(kFormatExtensionKey_YCbCrMatrix, String::create(kYCbCrMatrix_ITU_R_709_2));
    auto format = videoFormat(kPixelFormat_BGRA32, 8, 4, extensions.get());
    auto data = bytes(64 * 4);
    auto sample = dataSample(data.get(), format.get());
    ImageDescription description;
    ASSERT_EQ(GetImageDescriptionFromSampleBuffer(nullptr, sample.get(), &description), 0);
    EXPECT_EQ(description.bytesPerRow, 64u);
    ASSERT_TRUE(description.attachments);
    // The stride describes the memory layout and is reported in its own field, so it is kept out
    // of the attachments, while the colour matrix is passed on under its own key and also inside a
    // ColorSpace object.
    EXPECT_FALSE(description.attachments->contains(kFormatExtensionKey_BytesPerRow));
    EXPECT_TRUE(description.attachments->contains(kFormatExtensionKey_YCbCrMatrix));
    auto* colorSpace = description.attachments->getAs<ColorSpace>(kImageBufferAttachmentKey_ColorSpace);
    ASSERT_NE(colorSpace, nullptr);
    EXPECT_EQ(colorSpace->yCbCrMatrix(), kYCbCrMatrix_ITU_R_709_2);
}

TEST_F(NuvoUtilities, RefusesSamplesThatCannotBeDescribed) {
    auto data = bytes(64);
    auto noData = bytes(0);
    // Each format has a single flaw, named in what. The 64 bytes of data would be right for a 4x4
    // image of 4 bytes per pixel, so the length is not what gets a sample refused.
    struct Case {
        const char* what;
        Ref<FormatDescription> format;
        BlockBuffer* data;
    };
    Case cases[] = {
        {"unsupported pixel format", videoFormat(fourcc("abcd"), 4, 4), data.get()},
        {"no subtype", videoFormat(0, 4, 4), data.get()},
        {"zero width", videoFormat(kPixelFormat_BGRA32, 0, 4), data.get()},
    };
    for (auto& c : cases) {
        auto sample = dataSample(c.data, c.format.get());
        ImageDescription description;
        EXPECT_EQ(GetImageDescriptionFromSampleBuffer(nullptr, sample.get(), &description),
                  kZeltUnitErr_FormatNotSupported)
            << c.what;
    }
    SampleBuffer* marker = nullptr;
    auto format = videoFormat(kPixelFormat_BGRA32, 4, 4);
    // The format is a valid one here; the sample is refused because it has no data buffer to
    // describe.
    ASSERT_EQ(SampleBuffer::createWithoutData(nullptr, format.get(), 1, 0, nullptr, 0, 0, &marker), 0);
    auto dataless = adopt(marker);
    ImageDescription description;
    EXPECT_EQ(GetImageDescriptionFromSampleBuffer(nullptr, dataless.get(), &description),
              kZeltUnitErr_FormatNotSupported);
}

TEST_F(NuvoUtilities, WrapsDataBytesWithoutCopyingAndReleasesTheDataOnce) {
    auto format = videoFormat(kPixelFormat_BGRA32, 4, 2);
    auto data = bytes(32);
    auto sample = dataSample(data.get(), format.get());
    uint8_t* first = nullptr;
    ASSERT_EQ(data->dataPointer(0, nullptr, nullptr, &first), 0);
    // The count is taken after the sample exists, so it already includes whatever the sample holds
    // and the later comparisons show the image's share alone.
    const int32_t before = data->retainCount();

    PixelBuffer* raw = nullptr;
    auto attachments = MutableDictionary::create();
    attachments->set("Marker", Number::fromInt(7));
    // A stride of 0 asks the helper to work it out: 32 bytes over 2 rows gives the 16 checked
    // below.
    ASSERT_EQ(CreateImageBufferFromSampleBuffer(nullptr, sample.get(), 4, 2, kPixelFormat_BGRA32, 0,
                                                attachments.get(), &raw),
              0);
    auto image = adopt(raw);
    // The same address means the image shares the block's memory. That memory must outlive the
    // image, which is why the image holds one reference to the block until it is destroyed.
    EXPECT_EQ(image->baseAddress(), first);
    EXPECT_EQ(image->bytesPerRow(), 16u);
    EXPECT_EQ(data->retainCount(), before + 1);
    AttachmentMode mode{};
    EXPECT_NE(image->getAttachment("Marker", &mode), nullptr);
    EXPECT_EQ(mode, AttachmentMode::ShouldPropagate);
    image.reset();
    EXPECT_EQ(data->retainCount(), before);
}

// When a sample already carries a pixel buffer, the caller gets that very object. The attachments
// argument is then left unapplied, so a buffer that others may share is not altered.
TEST_F(NuvoUtilities, HandsOutAnExistingImageBufferWithoutAttachments) {
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::create(nullptr, 4, 4, kPixelFormat_BGRA32, 0, &raw), 0);
    auto image = adopt(raw);
    FormatDescription* rawFormat = nullptr;
    ASSERT_EQ(FormatDescription::createForImageBuffer(nullptr, image.get(), &rawFormat), 0);
    auto format = adopt(rawFormat);
    SampleTimingInfo timing = kSampleTimingInfoInvalid;
    SampleBuffer* rawSample = nullptr;
    ASSERT_EQ(
        SampleBuffer::createForImageBuffer(nullptr, image.get(), format.get(), &timing, 0, 0, &rawSample), 0);
    auto sample = adopt(rawSample);

    auto attachments = MutableDictionary::create();
    attachments->set("Marker", Number::fromInt(7));
    PixelBuffer* out = nullptr;
    ASSERT_EQ(CreateImageBufferFromSampleBuffer(nullptr, sample.get(), 4, 4, kPixelFormat_BGRA32, 16,
                                                attachments.get(), &out),
              0);
    EXPECT_EQ(out, image.get());
    EXPECT_EQ(out->getAttachment("Marker"), nullptr);
    // The returned pointer comes with its own reference even for an existing image, so it is given
    // back here while the adopted one in image stays valid.
    out->release();
}

TEST_F(NuvoUtilities, RefusesDataThatIsSplitShortOrNotReady) {
    auto format = videoFormat(kPixelFormat_BGRA32, 4, 2);
    PixelBuffer* out = nullptr;

    // Two blocks of 16 bytes add up to the 32 the image needs, so the length is right and the
    // refusal is due to the split alone: one base address cannot cover both pieces.
    auto first = bytes(16), second = bytes(16);
    BlockBuffer* rawSplit = nullptr;
    ASSERT_EQ(BlockBuffer::createEmpty(nullptr, &rawSplit), 0);
    auto split = adopt(rawSplit);
    ASSERT_EQ(split->appendBufferRange(first.get(), 0, 16), 0);
    ASSERT_EQ(split->appendBufferRange(second.get(), 0, 16), 0);
    auto splitSample = dataSample(split.get(), format.get());
    EXPECT_EQ(CreateImageBufferFromSampleBuffer(nullptr, splitSample.get(), 4, 2, kPixelFormat_BGRA32, 16,
                                                nullptr, &out),
              kZeltUnitErr_DataNotContiguous);

    auto shortData = bytes(16); // two rows of 16 bytes need 32
    auto shortSample = dataSample(shortData.get(), format.get());
    EXPECT_EQ(CreateImageBufferFromSampleBuffer(nullptr, shortSample.get(), 4, 2, kPixelFormat_BGRA32, 16,
                                                nullptr, &out),
              kZeltUnitErr_FormatNotSupported);
    // With this stride the second row would end at stride + 16, which wraps to 12 in 64 bits and
    // would seem to fit into the 16 bytes present. The size check has to refuse it all the same.
    EXPECT_EQ(CreateImageBufferFromSampleBuffer(nullptr, shortSample.get(), 4, 2, kPixelFormat_BGRA32,
                                                UINT64_MAX - 3, nullptr, &out),
              kZeltUnitErr_FormatNotSupported);

    // Length and layout are correct this time, leaving readiness as the one reason to refuse.
    auto pending = bytes(32);
    auto pendingSample = dataSample(pending.get(), format.get(), false);
    EXPECT_EQ(CreateImageBufferFromSampleBuffer(nullptr, pendingSample.get(), 4, 2, kPixelFormat_BGRA32, 16,
                                                nullptr, &out),
              kZeltUnitErr_DataNotReady);
    // The same variable went through all the refused calls above, so this shows that none of them
    // wrote a pointer.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(
        CreateImageBufferFromSampleBuffer(nullptr, nullptr, 4, 2, kPixelFormat_BGRA32, 16, nullptr, &out),
        -50);
}

// Only a sample of exactly one size entry and one timing entry is wrapped; any other number of
// either is refused as a format the unit does not support, never with a platform status.
TEST_F(NuvoUtilities, RefusesSamplesWithOtherThanOneSizeOrTimingEntry) {
    struct Case {
        const char* what;
        int64_t timingEntries;
        int64_t sizeEntries;
    };
    const Case cases[] = {
        {"two timing entries", 2, 1}, {"two size entries", 1, 2}, {"two of each", 2, 2},
        {"no timing entry", 0, 1},    {"no size entry", 1, 0},
    };
    auto format = videoFormat(kPixelFormat_BGRA32, 4, 2);
    // The second sample starts at 1001/30000, exactly where the first one ends. The arrays hold
    // two entries, and the counts in each case decide how many of them are passed on.
    const SampleTimingInfo timing[2] = {
        {MediaTimeMake(1001, 30000), MediaTimeMake(0, 30000), kMediaTimeInvalid},
        {MediaTimeMake(1001, 30000), MediaTimeMake(1001, 30000), kMediaTimeInvalid}};
    // The two sizes add up to the 32 bytes of data, which also match the 4x2 image at 16 bytes per
    // row, so the entry counts are what differs from a sample that can be wrapped.
    const size_t sizes[2] = {16, 16};
    for (const Case& c : cases) {
        auto data = bytes(32);
        SampleBuffer* raw = nullptr;
        ASSERT_EQ(SampleBuffer::createWithDataBuffer(nullptr, data.get(), true, format.get(), 2,
                                                     c.timingEntries, timing, c.sizeEntries, sizes, 0, 0,
                                                     &raw),
                  0)
            << c.what;
        auto sample = adopt(raw);
        const int32_t before = data->retainCount();
        PixelBuffer* out = nullptr;
        EXPECT_EQ(CreateImageBufferFromSampleBuffer(nullptr, sample.get(), 4, 2, kPixelFormat_BGRA32, 16,
                                                    nullptr, &out),
                  kZeltUnitErr_FormatNotSupported)
            << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        // A refused call must not keep a reference to the data, or the block would never be freed.
        EXPECT_EQ(data->retainCount(), before) << c.what;
    }
}
