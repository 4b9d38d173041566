/*
 * Builds colour descriptions from three strings and compares them by value. The dictionary route
 * looks up String entries and passes their text to create, which copies it into strings of its
 * own, so the result no longer depends on the dictionary.
 */
#include "Platform/Media/ColorSpace.h"

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/String.h"
#include "Platform/Media/FormatExtensionKeys.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(ColorSpace, "ColorSpace")

Ref<ColorSpace> ColorSpace::create(std::string_view primaries, std::string_view transferFunction,
                                   std::string_view yCbCrMatrix) {
    return Ref<ColorSpace>::adopt(
        new ColorSpace(std::string(primaries), std::string(transferFunction), std::string(yCbCrMatrix)));
}

Ref<ColorSpace> ColorSpace::createFromAttachments(const Dictionary* attachments) {
    if (!attachments) return nullptr;
    const auto* primaries = attachments->getAs<String>(kFormatExtensionKey_ColorPrimaries);
    const auto* transfer = attachments->getAs<String>(kFormatExtensionKey_TransferFunction);
    const auto* matrix = attachments->getAs<String>(kFormatExtensionKey_YCbCrMatrix);
    if (!primaries && !transfer && !matrix) return nullptr;
    // An absent entry becomes empty text, so a dictionary holding just a matrix still gives a
    // colour space, with empty primaries and transfer function.
    const auto text = [](const String* value) { return value ? value->view() : std::string_view(); };
    return create(text(primaries), text(transfer), text(matrix));
}

// Unknown parts compare as empty strings: two spaces that both lack a matrix can be equal.
bool ColorSpace::isEqual(const Object& other) const noexcept {
    const auto* space = cast<ColorSpace>(&other);
    return space && space->mPrimaries == mPrimaries && space->mTransferFunction == mTransferFunction &&
           space->mYCbCrMatrix == mYCbCrMatrix;
}

} // namespace Zelt::Platform
