/*
 * Makes stream formats, either from explicit values or from an image buffer, and answers questions
 * about their shown size, equality and breaks between them. Both routes end in create, which
 * checks its arguments, asks the test switch whether to fail, and then stores a deep copy of the
 * extensions. The queries read just those stored fields and treat a null dictionary as one without
 * entries. Two key lists steer the rest: one names what is taken over from image buffers, the
 * other what counts as a colour change.
 */
#include "Platform/Media/FormatDescription.h"

#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/FaultSwitch.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/MediaStatus.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(FormatDescription, "FormatDescription")

namespace {
// One switch for the whole process. createForImageBuffer reaches it through create, so a call
// there uses up one armed failure, not two.
FaultSwitch gCreateFailure;

constexpr std::string_view kSharedKeys[] = {
    kFormatExtensionKey_ColorPrimaries, kFormatExtensionKey_TransferFunction, kFormatExtensionKey_YCbCrMatrix,
    kFormatExtensionKey_CleanAperture,  kFormatExtensionKey_PixelAspectRatio, kFormatExtensionKey_FieldCount,
    kFormatExtensionKey_BytesPerRow,
};

// A change in one of these alone is a break in the stream; the other shared keys are left out on
// purpose, as they may vary from format to format.
constexpr std::string_view kColorKeys[] = {
    kFormatExtensionKey_ColorPrimaries,
    kFormatExtensionKey_TransferFunction,
    kFormatExtensionKey_YCbCrMatrix,
};

// An immutable copy all the way down, so that a caller's later edits cannot change a format.
Ref<Object> deepCopy(Object* value) {
    if (const auto* dictionary = cast<Dictionary>(value)) {
        auto copy = MutableDictionary::create();
        for (const auto& entry : *dictionary)
            copy->set(entry.key.get(), deepCopy(entry.value.get()).get());
        // The children are already copies at this point, so this last step just turns the outer
        // mutable dictionary into an immutable one.
        return Dictionary::createCopy(copy.get());
    }
    if (const auto* array = cast<Array>(value)) {
        std::vector<Ref<Object>> elements;
        elements.reserve(array->count());
        for (const auto& element : *array)
            elements.push_back(deepCopy(element.get()));
        return Array::create(std::move(elements));
    }
    if (const auto* text = cast<String>(value)) return String::createCopy(text);
    // Values of other types, numbers among them, are shared through one more reference rather than
    // copied. A new mutable container type would need its own branch above.
    return Ref<Object>::retain(value);
}

bool sameValue(const Object* a, const Object* b) noexcept {
    // The identity test also makes two nulls equal; after it, a single null gives false before
    // isEqual can be called through it.
    return a == b || (a && b && a->isEqual(*b));
}

bool positiveNumber(const Dictionary* dictionary, std::string_view key, double* value) noexcept {
    const auto* number = dictionary ? dictionary->getAs<Number>(key) : nullptr;
    // Written as a negated "greater than" so that NaN is refused along with zero and negative
    // numbers. On false, *value keeps what the caller put there.
    if (!number || !(number->doubleValue() > 0.0)) return false;
    *value = number->doubleValue();
    return true;
}

// Takes a flag stored either as a Boolean or as a non-zero Number; a String counts as false
// whatever its text.
bool truthy(const Object* value) noexcept {
    if (const auto* boolean = cast<Boolean>(value)) return boolean->value();
    if (const auto* number = cast<Number>(value)) return number->doubleValue() != 0.0;
    return false;
}
} // namespace

void FormatDescription::setCreateFailureForTesting(int32_t status, uint32_t calls) noexcept {
    gCreateFailure.arm(status, calls);
}

FormatDescription::FormatDescription(uint32_t mediaType, uint32_t mediaSubtype, int32_t width, int32_t height,
                                     Ref<Dictionary> extensions)
    : Object(staticType()), mMediaType(mediaType), mMediaSubtype(mediaSubtype), mWidth(width),
      mHeight(height), mExtensions(std::move(extensions)) {}

int32_t FormatDescription::create(const Allocator*, uint32_t mediaType, uint32_t mediaSubtype, int32_t width,
                                  int32_t height, const Dictionary* extensions, FormatDescription** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (width < 0 || height < 0) return kMediaError_InvalidParameter;
    // Asked after the argument checks, so a call with bad arguments does not use up an armed
    // failure.
    if (const int32_t failure = gCreateFailure.take()) return failure;
    Ref<Dictionary> copied;
    // An empty dictionary is stored as null, which lets formats made with null and with empty
    // extensions compare equal. detach gives up the copy's reference and adopt takes it over, so
    // the count stays balanced across the cast. The const_cast is harmless here because deepCopy
    // just reads a dictionary.
    if (extensions && extensions->count())
        copied =
            Ref<Dictionary>::adopt(cast<Dictionary>(deepCopy(const_cast<Dictionary*>(extensions)).detach()));
    *out = new FormatDescription(mediaType, mediaSubtype, width, height, std::move(copied));
    return kMediaStatus_OK;
}

int32_t FormatDescription::createForImageBuffer(const Allocator* allocator, const PixelBuffer* imageBuffer,
                                                FormatDescription** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (!imageBuffer) return kMediaError_InvalidParameter;
    auto extensions = MutableDictionary::create();
    for (const std::string_view key : kSharedKeys) {
        // The row stride is read from the buffer itself below, so an attachment under this key
        // cannot override the real layout.
        if (key == kFormatExtensionKey_BytesPerRow) continue;
        if (Object* value = imageBuffer->getAttachment(key)) extensions->set(key, value);
    }
    extensions->set(kFormatExtensionKey_BytesPerRow,
                    Number::fromInt(static_cast<int64_t>(imageBuffer->bytesPerRow())));
    // create makes its own copy of the collected entries, so the temporary dictionary can go when
    // this returns.
    return create(allocator, kMediaType_Video, imageBuffer->pixelFormat(), imageBuffer->width(),
                  imageBuffer->height(), extensions.get(), out);
}

PresentationDimensions FormatDescription::presentationDimensions(bool useCleanAperture,
                                                                 bool usePixelAspect) const noexcept {
    PresentationDimensions size{static_cast<double>(mWidth), static_cast<double>(mHeight)};
    if (useCleanAperture) {
        const auto* aperture =
            mExtensions ? mExtensions->getAs<Dictionary>(kFormatExtensionKey_CleanAperture) : nullptr;
        double width = 0.0;
        double height = 0.0;
        // Both numbers must be usable or the aperture is ignored as a whole: a width of 1408 with
        // a height of 0 leaves the stored dimensions in place.
        if (positiveNumber(aperture, kCleanApertureKey_Width, &width) &&
            positiveNumber(aperture, kCleanApertureKey_Height, &height))
            size = {width, height};
    }
    if (usePixelAspect) {
        const auto* aspect =
            mExtensions ? mExtensions->getAs<Dictionary>(kFormatExtensionKey_PixelAspectRatio) : nullptr;
        double horizontal = 0.0;
        double vertical = 0.0;
        // Runs after the aperture step, so it scales the aperture's width when there is one. For
        // example, 1440 x 1080 with spacings 4 and 3 gives 1440 * 4 / 3 = 1920, shown at 1920 x
        // 1080.
        if (positiveNumber(aspect, kPixelAspectRatioKey_HorizontalSpacing, &horizontal) &&
            positiveNumber(aspect, kPixelAspectRatioKey_VerticalSpacing, &vertical))
            size.width = size.width * horizontal / vertical;
    }
    return size;
}

// Stricter than isFormatChangeDiscontinuity: the whole dictionary takes part, so formats that
// differ just in bytes per row are unequal although moving between them is no break.
bool FormatDescription::isEqual(const Object& other) const noexcept {
    if (this == &other) return true;
    const auto* format = cast<FormatDescription>(&other);
    return format && format->mMediaType == mMediaType && format->mMediaSubtype == mMediaSubtype &&
           format->mWidth == mWidth && format->mHeight == mHeight &&
           sameValue(format->mExtensions.get(), mExtensions.get());
}

bool FormatDescription::equal(const FormatDescription* a, const FormatDescription* b) noexcept {
    return sameValue(a, b);
}

bool FormatDescription::isFormatChangeDiscontinuity(const FormatDescription* newer,
                                                    const FormatDescription* older) noexcept {
    // With at least one null here, the pointers are equal only when both are null.
    if (!newer || !older) return newer != older;
    if (newer == older) return false;
    if (newer->mMediaType != older->mMediaType || newer->mMediaSubtype != older->mMediaSubtype ||
        newer->mWidth != older->mWidth || newer->mHeight != older->mHeight)
        return true;
    // A key missing on both sides compares as equal nulls; one missing on a single side differs
    // from the other's value and reports a break.
    for (const std::string_view key : kColorKeys)
        if (!sameValue(newer->extension(key), older->extension(key))) return true;
    return false;
}

bool FormatDescription::isKeyFramesOnly() const noexcept {
    // The flag is tested first and wins over the type: even video of an uncompressed pixel format
    // gives false when it is set.
    if (truthy(extension(kFormatExtensionKey_HasNonKeyFrames))) return false;
    if (mMediaType != kMediaType_Video) return true;
    return pixelFormatLayout(mMediaSubtype) != nullptr;
}

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> FormatDescription::imageBufferSharedExtensionKeys() noexcept {
    return kSharedKeys;
}

// Makes a new String for each key on every call, in the order of kSharedKeys.
Ref<Array> FormatDescription::copyImageBufferSharedExtensionKeys() {
    std::vector<Ref<Object>> keys;
    for (const std::string_view key : kSharedKeys)
        keys.push_back(String::create(key));
    return Array::create(std::move(keys));
}

} // namespace Zelt::Platform
