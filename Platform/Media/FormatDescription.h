#pragma once
// The format of a stream of samples: media type ('vide', 'soun', ...), media subtype (for video
// the pixel format, 0 when none), dimensions and a dictionary of extensions (FormatExtensionKeys.h).
// A format never changes once made.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Ref.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace Zelt::Platform {

class PixelBuffer;

struct VideoDimensions {
    int32_t width;
    int32_t height;
};

struct PresentationDimensions {
    double width;
    double height;
};

class FormatDescription final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // Status and, on 0, one reference to a new format in *out. The extensions are copied (nested
    // dictionaries and arrays too), so later changes to the caller's dictionary do not reach the
    // format; null or empty extensions mean none. kMediaError_InvalidParameter for a null out slot
    // or negative dimensions.
    static int32_t create(const Allocator* allocator, uint32_t mediaType, uint32_t mediaSubtype,
                          int32_t width, int32_t height, const Dictionary* extensions,
                          FormatDescription** out);
    // A video format for the image buffer: its pixel format and size, its bytes per row, and those
    // of its attachments (either mode) whose keys copyImageBufferSharedExtensionKeys lists.
    static int32_t createForImageBuffer(const Allocator* allocator, const PixelBuffer* imageBuffer,
                                        FormatDescription** out);

    uint32_t mediaType() const noexcept { return mMediaType; }
    uint32_t mediaSubtype() const noexcept { return mMediaSubtype; }
    VideoDimensions dimensions() const noexcept { return {mWidth, mHeight}; }
    // Borrowed; null when the format has none.
    const Dictionary* extensions() const noexcept { return mExtensions.get(); }
    const Object* extension(std::string_view key) const noexcept {
        return mExtensions ? mExtensions->get(key) : nullptr;
    }

    // The size the picture is shown at: the clean aperture's width and height when asked and
    // present (both above 0), then, when asked and present, the width scaled by the pixel aspect
    // ratio (horizontal / vertical spacing, both above 0).
    PresentationDimensions presentationDimensions(bool useCleanAperture, bool usePixelAspect) const noexcept;

    // Same media type, subtype, dimensions and extensions (values compared by value).
    bool isEqual(const Object& other) const noexcept override;
    // Null-safe equality: two nulls are equal, null and a format are not.
    static bool equal(const FormatDescription* a, const FormatDescription* b) noexcept;

    // Whether going from `older` to `newer` is a break in the stream: a change of media type,
    // subtype or dimensions, or of the colour primaries, transfer function or YCbCr matrix (a
    // value that appears or disappears counts). Other extensions (bytes per row, aperture, aspect,
    // field count) may change without one. A null and a non-null format are a break; two nulls
    // are not.
    static bool isFormatChangeDiscontinuity(const FormatDescription* newer,
                                            const FormatDescription* older) noexcept;

    // True when every sample of the stream stands on its own: unless kFormatExtensionKey_
    // HasNonKeyFrames is true, any non-video format and the video formats of the uncompressed
    // pixel formats (PixelFormats.h); other video subtypes are taken as compressed.
    bool isKeyFramesOnly() const noexcept;

    // A new array of the extension keys (Strings) that image buffers carry as attachments: the
    // colour primaries, transfer function, YCbCr matrix, clean aperture, pixel aspect ratio, field
    // count and bytes per row.
    [[nodiscard]] static Ref<Array> copyImageBufferSharedExtensionKeys();
    // The same keys as texts, without making anything (for code that runs every frame).
    static std::span<const std::string_view> imageBufferSharedExtensionKeys() noexcept;

    // Test switch: the next `calls` create calls fail with `status` (0 turns it off).
    static void setCreateFailureForTesting(int32_t status, uint32_t calls = UINT32_MAX) noexcept;

private:
    FormatDescription(uint32_t mediaType, uint32_t mediaSubtype, int32_t width, int32_t height,
                      Ref<Dictionary> extensions);
    ~FormatDescription() override = default;

    uint32_t mMediaType;
    uint32_t mMediaSubtype;
    int32_t mWidth;
    int32_t mHeight;
    Ref<Dictionary> mExtensions;
};

} // namespace Zelt::Platform
