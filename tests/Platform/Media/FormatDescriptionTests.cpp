/*
 * Pins down how FormatDescription behaves from creation to query: which arguments it refuses, what
 * it copies, when two formats count as equal and when going from one to the other is a
 * discontinuity. Most formats come from the shared makers, with colorExtensions supplying a base
 * dictionary that a case then varies, and several tests walk a table of labelled cases so that a
 * failure names its row. Tests that check status codes or start from a pixel buffer call the
 * creating functions directly and must release or adopt what they receive. The create-failure
 * switch is set on the class, not on an object, so a test that arms it has to use it up.
 */
#include "Platform/Core/Array.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Media/MediaTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <vector>

using namespace Zelt::Platform;
using Zelt::Test::makeDictionary;
using Zelt::Test::makeFormat;
using Zelt::Test::makeVideoFormat;

namespace {

// Adds nothing to its base; TEST_F needs a fixture class, and its name becomes the suite name in
// the test output.
class FormatDescriptionTest : public Zelt::Test::BalancedTest {};

// The String and Number temporaries live until the end of the return expression, which covers the
// whole makeDictionary call. After that only the dictionary's own hold keeps the values alive. A
// fresh dictionary comes back each time, so a test can edit one without affecting another.
Ref<MutableDictionary> colorExtensions(std::string_view primaries, std::string_view matrix,
                                       int64_t bytesPerRow) {
    return makeDictionary({{kFormatExtensionKey_ColorPrimaries, String::create(primaries).get()},
                           {kFormatExtensionKey_YCbCrMatrix, String::create(matrix).get()},
                           {kFormatExtensionKey_BytesPerRow, Number::fromInt(bytesPerRow).get()}});
}

} // namespace

TEST_F(FormatDescriptionTest, KeepsWhatItWasMadeWithAndCopiesTheExtensions) {
    // 3840 is the tight row length for this format: 1920 pixels at two bytes each.
    auto extensions = colorExtensions("ITU_R_709_2", "ITU_R_709_2", 3840);
    auto aperture = makeDictionary({{kCleanApertureKey_Width, Number::fromInt(1888).get()}});
    // The caller keeps its own reference to the nested dictionary, so that it can be edited after
    // the format exists.
    extensions->set(kFormatExtensionKey_CleanAperture, aperture.get());
    auto format = makeVideoFormat(kPixelFormat_2vuy, 1920, 1080, extensions.get());

    // Compared with the spelled-out code rather than kMediaType_Video, which is what
    // makeVideoFormat passes in; this ties the constant to its four characters.
    EXPECT_EQ(format->mediaType(), fourcc("vide"));
    EXPECT_EQ(format->mediaSubtype(), kPixelFormat_2vuy);
    EXPECT_EQ(format->dimensions().width, 1920);
    EXPECT_EQ(format->dimensions().height, 1080);
    // ASSERT rather than EXPECT, because the lines below read through the extensions and must not
    // run without them.
    ASSERT_NE(format->extensions(), nullptr);
    EXPECT_EQ(cast<Number>(format->extension(kFormatExtensionKey_BytesPerRow))->int32Value(), 3840);

    // Later edits of the caller's dictionaries, nested ones too, do not reach the format.
    extensions->set(kFormatExtensionKey_BytesPerRow, Number::fromInt(4096));
    // A shallow copy would share this inner dictionary and then report a width of 1; the 1888
    // found below shows that the nesting was copied too.
    aperture->set(kCleanApertureKey_Width, Number::fromInt(1));
    EXPECT_EQ(cast<Number>(format->extension(kFormatExtensionKey_BytesPerRow))->int32Value(), 3840);
    const auto* storedAperture = cast<Dictionary>(format->extension(kFormatExtensionKey_CleanAperture));
    ASSERT_NE(storedAperture, nullptr);
    EXPECT_EQ(storedAperture->getAs<Number>(kCleanApertureKey_Width)->int32Value(), 1888);

    // An empty dictionary is stored as no extensions at all, so code that reads extensions() has
    // to allow for null even when a dictionary was passed in.
    auto empty = MutableDictionary::create();
    EXPECT_EQ(makeVideoFormat(kPixelFormat_2vuy, 8, 8, empty.get())->extensions(), nullptr);
}

// Calls create directly, because makeFormat expects success and would record each intended failure
// as a test failure.
TEST_F(FormatDescriptionTest, CreateRefusesBadArgumentsAndHonoursTheTestSwitch) {
    FormatDescription* format = nullptr;
    // The other arguments are acceptable here, so the missing output pointer alone causes the
    // refusal.
    EXPECT_EQ(FormatDescription::create(nullptr, kMediaType_Video, 0, 1, 1, nullptr, nullptr),
              kMediaError_InvalidParameter);
    // Negative sizes are refused but zero is not: the sound formats in KeyFramesOnly are made with
    // 0 by 0.
    EXPECT_EQ(FormatDescription::create(nullptr, kMediaType_Video, 0, -1, 1, nullptr, &format),
              kMediaError_InvalidParameter);
    EXPECT_EQ(format, nullptr);

    // Arms exactly one failure with a status that is easy to recognise. The next create call
    // returns -4711 and uses the count up, so the one after it succeeds with the same arguments.
    FormatDescription::setCreateFailureForTesting(-4711, 1);
    EXPECT_EQ(FormatDescription::create(nullptr, kMediaType_Video, 0, 1, 1, nullptr, &format), -4711);
    EXPECT_EQ(format, nullptr);
    ASSERT_EQ(FormatDescription::create(nullptr, kMediaType_Video, 0, 1, 1, nullptr, &format),
              kMediaStatus_OK)
        << "the switch fails only the number of calls it was given";
    // This pointer was never adopted into a Ref, so the reference from create has to be given back
    // by hand.
    Release(format);
}

// Equality looks at the whole extension dictionary, including the row length, which makes it
// stricter than the discontinuity check in the next test.
TEST_F(FormatDescriptionTest, EqualityComparesTypeSubtypeDimensionsAndExtensions) {
    auto base =
        makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get());
    struct Case {
        const char* label;
        Ref<FormatDescription> other;
        bool equal;
    };
    // The first row builds its own dictionary with the same content, so equality has to compare
    // values and not pointers. A row length of 1536 instead of 1440 (720 pixels at two bytes) is
    // enough to make formats differ, and so is having no extensions when the other side has some.
    Case cases[] = {
        {"same everything",
         makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         true},
        {"other media type",
         makeFormat(kMediaType_Audio, kPixelFormat_2vuy, 720, 486,
                    colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         false},
        {"other subtype",
         makeVideoFormat(kPixelFormat_yuvs, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         false},
        {"other width",
         makeVideoFormat(kPixelFormat_2vuy, 720, 480, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         false},
        {"other bytes per row",
         makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1536).get()),
         false},
        {"no extensions", makeVideoFormat(kPixelFormat_2vuy, 720, 486), false},
    };
    // Each pair is checked in both directions, since a comparison that walked only one side's
    // extensions could miss keys that exist only on the other. The static form has to agree with
    // the member.
    for (const auto& c : cases) {
        EXPECT_EQ(base->isEqual(*c.other), c.equal) << c.label;
        EXPECT_EQ(c.other->isEqual(*base), c.equal) << c.label;
        EXPECT_EQ(FormatDescription::equal(base.get(), c.other.get()), c.equal) << c.label;
    }
    // The static form accepts null on either side: two nulls are equal, and null never equals a
    // real format.
    EXPECT_TRUE(FormatDescription::equal(nullptr, nullptr));
    EXPECT_FALSE(FormatDescription::equal(base.get(), nullptr));
    EXPECT_FALSE(FormatDescription::equal(nullptr, base.get()));
    // isEqual takes objects of other classes as well, and must answer false for them rather than
    // treat them as a format.
    EXPECT_FALSE(base->isEqual(*String::create("2vuy")));
}

// A discontinuity is narrower than inequality. Media type, subtype, dimensions, primaries,
// transfer function and matrix count; row length and pixel aspect ratio do not, although they make
// formats unequal or describe how the picture is shown.
TEST_F(FormatDescriptionTest, FormatChangeDiscontinuityTable) {
    const auto older =
        makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get());
    // The next three dictionaries start from the same content as the older format's and differ in
    // one key each, so a row's result can be traced to that key.
    auto transfer = colorExtensions("SMPTE_C", "ITU_R_601_4", 1440);
    transfer->set(kFormatExtensionKey_TransferFunction, String::create("ITU_R_709_2"));
    auto aspect = colorExtensions("SMPTE_C", "ITU_R_601_4", 1440);
    aspect->set(kFormatExtensionKey_PixelAspectRatio,
                makeDictionary({{kPixelAspectRatioKey_HorizontalSpacing, Number::fromInt(10).get()},
                                {kPixelAspectRatioKey_VerticalSpacing, Number::fromInt(11).get()}})
                    .get());
    // Removing the key tests absence against presence, which must count as a change just like two
    // different matrix values.
    auto noMatrix = colorExtensions("SMPTE_C", "ITU_R_601_4", 1440);
    noMatrix->remove(kFormatExtensionKey_YCbCrMatrix);

    struct Case {
        const char* label;
        Ref<FormatDescription> newer;
        bool discontinuity;
    };
    // In the padding row only the row length moves, from 1440 to 1536. The equality test calls
    // that same pair unequal, yet here it is no discontinuity, so the check cannot be replaced by
    // a negated isEqual.
    Case cases[] = {
        {"equal format",
         makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         false},
        {"padding of rows only",
         makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1536).get()),
         false},
        {"pixel aspect added", makeVideoFormat(kPixelFormat_2vuy, 720, 486, aspect.get()), false},
        {"dimensions",
         makeVideoFormat(kPixelFormat_2vuy, 720, 480, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         true},
        {"subtype",
         makeVideoFormat(kPixelFormat_yuvs, 720, 486, colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         true},
        {"media type",
         makeFormat(kMediaType_Audio, kPixelFormat_2vuy, 720, 486,
                    colorExtensions("SMPTE_C", "ITU_R_601_4", 1440).get()),
         true},
        {"primaries",
         makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("EBU_3213", "ITU_R_601_4", 1440).get()),
         true},
        {"matrix",
         makeVideoFormat(kPixelFormat_2vuy, 720, 486, colorExtensions("SMPTE_C", "ITU_R_709_2", 1440).get()),
         true},
        {"transfer function appears", makeVideoFormat(kPixelFormat_2vuy, 720, 486, transfer.get()), true},
        {"matrix disappears", makeVideoFormat(kPixelFormat_2vuy, 720, 486, noMatrix.get()), true},
    };
    // The newer format is the first argument. The answer must be the same when the two are
    // swapped, which also turns "appears" into "disappears" and the other way round.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDescription::isFormatChangeDiscontinuity(c.newer.get(), older.get()), c.discontinuity)
            << c.label;
        EXPECT_EQ(FormatDescription::isFormatChangeDiscontinuity(older.get(), c.newer.get()), c.discontinuity)
            << c.label << " (reversed)";
    }
    // Going between a format and none is a discontinuity; having no format on both sides is not.
    EXPECT_TRUE(FormatDescription::isFormatChangeDiscontinuity(older.get(), nullptr));
    EXPECT_FALSE(FormatDescription::isFormatChangeDiscontinuity(nullptr, nullptr));
}

TEST_F(FormatDescriptionTest, KeyFramesOnly) {
    // The key is tested with both values, because an explicit false is not the same input as a
    // missing key.
    auto nonKey = makeDictionary({{kFormatExtensionKey_HasNonKeyFrames, Boolean::create(true).get()}});
    auto keyOnly = makeDictionary({{kFormatExtensionKey_HasNonKeyFrames, Boolean::create(false).get()}});
    struct Case {
        const char* label;
        Ref<FormatDescription> format;
        bool keyFramesOnly;
    };
    // Without the extension the answer depends on the type: the uncompressed pixel formats and
    // sound count as key frames only, while avc1 does not. HasNonKeyFrames set to true turns the
    // answer to false even for uncompressed video and for sound, so the mark outranks the type.
    Case cases[] = {
        {"uncompressed 4:2:2", makeVideoFormat(kPixelFormat_2vuy, 720, 486), true},
        {"uncompressed v210", makeVideoFormat(kPixelFormat_v210, 1920, 1080), true},
        {"grey", makeVideoFormat(kPixelFormat_Gray8Inverted, 16, 16), true},
        {"marked as having non-key frames", makeVideoFormat(kPixelFormat_2vuy, 720, 486, nonKey.get()),
         false},
        {"marked as key frames only", makeVideoFormat(kPixelFormat_BGRA32, 8, 8, keyOnly.get()), true},
        {"compressed subtype", makeVideoFormat(fourcc("avc1"), 1920, 1080), false},
        {"sound", makeFormat(kMediaType_Audio, fourcc("lpcm"), 0, 0), true},
        {"sound with non-key frames", makeFormat(kMediaType_Audio, fourcc("lpcm"), 0, 0, nonKey.get()),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format->isKeyFramesOnly(), c.keyFramesOnly) << c.label;
}

// The two flags are independent: the first replaces the coded size with the clean aperture, the
// second scales the width by horizontal over vertical spacing. Height is never touched by the
// pixel aspect.
TEST_F(FormatDescriptionTest, PresentationDimensionsUseApertureAndAspectWhenAsked) {
    auto extensions = makeDictionary({});
    extensions->set(kFormatExtensionKey_CleanAperture,
                    makeDictionary({{kCleanApertureKey_Width, Number::fromInt(704).get()},
                                    {kCleanApertureKey_Height, Number::fromInt(480).get()},
                                    {kCleanApertureKey_HorizontalOffset, Number::fromInt(0).get()},
                                    {kCleanApertureKey_VerticalOffset, Number::fromInt(0).get()}})
                        .get());
    extensions->set(kFormatExtensionKey_PixelAspectRatio,
                    makeDictionary({{kPixelAspectRatioKey_HorizontalSpacing, Number::fromInt(10).get()},
                                    {kPixelAspectRatioKey_VerticalSpacing, Number::fromInt(11).get()}})
                        .get());
    auto format = makeVideoFormat(kPixelFormat_2vuy, 720, 480, extensions.get());
    // This aperture has a width of zero and no offsets. Its height equals the coded height, so the
    // width is what shows whether it was used.
    auto zeroAperture = makeDictionary({});
    zeroAperture->set(kFormatExtensionKey_CleanAperture,
                      makeDictionary({{kCleanApertureKey_Width, Number::fromInt(0).get()},
                                      {kCleanApertureKey_Height, Number::fromInt(480).get()}})
                          .get());
    auto zeroFormat = makeVideoFormat(kPixelFormat_2vuy, 720, 480, zeroAperture.get());

    // The table holds plain pointers, so the Refs declared above have to stay alive until the loop
    // is done.
    struct Case {
        const char* label;
        const FormatDescription* format;
        bool aperture;
        bool aspect;
        double width;
        double height;
    };
    // With both flags the aperture comes first and the aspect scales its result: 704 * 10 / 11 =
    // 640. Scaling the coded width instead gives 720 * 10 / 11, about 654.5. A zero-width aperture
    // falls back to 720 by 480 rather than giving an empty picture.
    const Case cases[] = {
        {"neither", format.get(), false, false, 720, 480},
        {"clean aperture", format.get(), true, false, 704, 480},
        {"pixel aspect", format.get(), false, true, 720 * 10.0 / 11.0, 480},
        {"both", format.get(), true, true, 704 * 10.0 / 11.0, 480},
        {"aperture of zero width ignored", zeroFormat.get(), true, false, 720, 480},
    };
    for (const auto& c : cases) {
        const PresentationDimensions size = c.format->presentationDimensions(c.aperture, c.aspect);
        EXPECT_DOUBLE_EQ(size.width, c.width) << c.label;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.label;
    }
}

TEST_F(FormatDescriptionTest, FormatForAnImageBufferCarriesItsGeometryAndSharedAttachments) {
    // Room for 64 pixels in each of two rows, while the picture is only 60 wide. The row length of
    // 256 therefore differs from the tight 60 * 4 = 240, and a format that worked it out from the
    // width would be caught. Declared before the buffer, the storage also outlives it.
    std::vector<uint8_t> pixels(64 * 4 * 2);
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::createWithBytes(nullptr, 60, 2, kPixelFormat_BGRA32, pixels.data(), 256, nullptr,
                                           nullptr, &raw),
              kMediaStatus_OK);
    auto buffer = adopt(raw);
    // The modes are chosen to cross the expected result: primaries marked ShouldNotPropagate still
    // reach the format, and a host time marked ShouldPropagate does not. What is carried over
    // depends on the key, not on the mode.
    buffer->setAttachment(kFormatExtensionKey_YCbCrMatrix, String::create("ITU_R_709_2").get(),
                          AttachmentMode::ShouldPropagate);
    buffer->setAttachment(kFormatExtensionKey_ColorPrimaries, String::create("ITU_R_709_2").get(),
                          AttachmentMode::ShouldNotPropagate);
    buffer->setAttachment(kSampleAttachmentKey_HostTime, Number::fromInt(5).get(),
                          AttachmentMode::ShouldPropagate);

    FormatDescription* made = nullptr;
    ASSERT_EQ(FormatDescription::createForImageBuffer(nullptr, buffer.get(), &made), kMediaStatus_OK);
    auto format = adopt(made);
    EXPECT_EQ(format->mediaType(), kMediaType_Video);
    EXPECT_EQ(format->mediaSubtype(), kPixelFormat_BGRA32);
    EXPECT_EQ(format->dimensions().width, 60);
    EXPECT_EQ(format->dimensions().height, 2);
    EXPECT_EQ(cast<Number>(format->extension(kFormatExtensionKey_BytesPerRow))->int64Value(), 256);
    EXPECT_EQ(cast<String>(format->extension(kFormatExtensionKey_YCbCrMatrix))->str(), "ITU_R_709_2");
    EXPECT_EQ(cast<String>(format->extension(kFormatExtensionKey_ColorPrimaries))->str(), "ITU_R_709_2");
    EXPECT_EQ(format->extension(kSampleAttachmentKey_HostTime), nullptr) << "only the shared keys";

    // made still holds the address of the format adopted above, so the null check proves that a
    // failed call clears its output and leaves no stale pointer behind.
    EXPECT_EQ(FormatDescription::createForImageBuffer(nullptr, nullptr, &made), kMediaError_InvalidParameter);
    EXPECT_EQ(made, nullptr);
}

// These are the keys that the previous test saw being carried from a buffer into its format.
TEST_F(FormatDescriptionTest, SharedExtensionKeysNameColourApertureAspectAndRowLength) {
    auto keys = FormatDescription::copyImageBufferSharedExtensionKeys();
    ASSERT_TRUE(keys);
    std::vector<std::string> names;
    for (const auto& key : *keys)
        names.push_back(cast<String>(key.get())->str());
    // Checks presence only: the order of the keys is free, and additional keys would not fail the
    // test.
    for (const std::string_view expected :
         {kFormatExtensionKey_ColorPrimaries, kFormatExtensionKey_TransferFunction,
          kFormatExtensionKey_YCbCrMatrix, kFormatExtensionKey_CleanAperture,
          kFormatExtensionKey_PixelAspectRatio, kFormatExtensionKey_BytesPerRow})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}
