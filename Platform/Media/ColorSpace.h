#pragma once
// The colour space of an image: its primaries, transfer function and YCbCr matrix, each the
// string value of the matching format extension (empty when not known).

#include "Platform/Core/Ref.h"

#include <string>
#include <string_view>

namespace Zelt::Platform {

class Dictionary;

class ColorSpace final : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<ColorSpace> create(std::string_view primaries, std::string_view transferFunction,
                                                std::string_view yCbCrMatrix);
    // From the colour entries (kFormatExtensionKey_ColorPrimaries, _TransferFunction,
    // _YCbCrMatrix) of an attachments or extensions dictionary; null when it holds none of them
    // as a String.
    [[nodiscard]] static Ref<ColorSpace> createFromAttachments(const Dictionary* attachments);

    const std::string& primaries() const noexcept { return mPrimaries; }
    const std::string& transferFunction() const noexcept { return mTransferFunction; }
    const std::string& yCbCrMatrix() const noexcept { return mYCbCrMatrix; }

    bool isEqual(const Object& other) const noexcept override;

private:
    ColorSpace(std::string primaries, std::string transferFunction, std::string yCbCrMatrix)
        : Object(staticType()), mPrimaries(std::move(primaries)),
          mTransferFunction(std::move(transferFunction)), mYCbCrMatrix(std::move(yCbCrMatrix)) {}
    ~ColorSpace() override = default;
    std::string mPrimaries;
    std::string mTransferFunction;
    std::string mYCbCrMatrix;
};

} // namespace Zelt::Platform
