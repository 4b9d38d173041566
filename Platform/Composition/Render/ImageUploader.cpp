#include "Platform/Composition/Render/ImageUploader.h"

#include "Platform/Composition/Plan/PointwiseKernels.h"
#include "Platform/Composition/Render/ShaderSource.h"
#include "Platform/Composition/Render/YCbCrMatrix.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLErrors.h"
#include "Platform/GL/GLExtensions.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PageMemory.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"

#include <array>
#include <bit>
#include <cstring>

namespace Zelt::Platform {

namespace {

// GL_AMD_pinned_memory: a buffer whose data store is the client memory given to glBufferData.
constexpr GLenum kExternalVirtualMemoryBuffer = 0x9160;

enum class Decoder { Rgba8, Packed16, Gray8Inverted, YCbCr422x8, YCbCr422x16, YCbCr444x8, V210, V410 };

// How one pixel format reaches GL: the raw texture's formats, its texels per row, and the decoder
// with its parameters (component order, packed layout).
struct UploadLayout {
    uint32_t pixelFormat;
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    int32_t texelBytes;
    int32_t componentBytes;
    bool bigEndian; // 16-bit units stored most significant byte first
    Decoder decoder;
    std::array<int32_t, 4> order; // Rgba8: r g b a (-1: opaque); 4:2:2: y0 y1 cb cr; 4:4:4: y cb cr a
    int32_t packing;              // Packed16: 0 = x555, 1 = 565, 2 = 5551
};

constexpr UploadLayout kLayouts[] = {
    {kPixelFormat_2vuy,
     GL_RGBA8,
     GL_RGBA,
     GL_UNSIGNED_BYTE,
     4,
     1,
     false,
     Decoder::YCbCr422x8,
     {1, 3, 0, 2},
     0},
    {kPixelFormat_yuvs,
     GL_RGBA8,
     GL_RGBA,
     GL_UNSIGNED_BYTE,
     4,
     1,
     false,
     Decoder::YCbCr422x8,
     {0, 2, 1, 3},
     0},
    {kPixelFormat_ARGB32, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 1, false, Decoder::Rgba8, {1, 2, 3, 0}, 0},
    {kPixelFormat_BGRA32, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 1, false, Decoder::Rgba8, {2, 1, 0, 3}, 0},
    {kPixelFormat_RGB24, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, 1, false, Decoder::Rgba8, {0, 1, 2, -1}, 0},
    {kPixelFormat_RGB555BE,
     GL_R16UI,
     GL_RED_INTEGER,
     GL_UNSIGNED_SHORT,
     2,
     2,
     true,
     Decoder::Packed16,
     {},
     0},
    {kPixelFormat_RGB565BE,
     GL_R16UI,
     GL_RED_INTEGER,
     GL_UNSIGNED_SHORT,
     2,
     2,
     true,
     Decoder::Packed16,
     {},
     1},
    {kPixelFormat_RGB555LE,
     GL_R16UI,
     GL_RED_INTEGER,
     GL_UNSIGNED_SHORT,
     2,
     2,
     false,
     Decoder::Packed16,
     {},
     0},
    {kPixelFormat_RGB565LE,
     GL_R16UI,
     GL_RED_INTEGER,
     GL_UNSIGNED_SHORT,
     2,
     2,
     false,
     Decoder::Packed16,
     {},
     1},
    {kPixelFormat_RGBA5551BE,
     GL_R16UI,
     GL_RED_INTEGER,
     GL_UNSIGNED_SHORT,
     2,
     2,
     true,
     Decoder::Packed16,
     {},
     2},
    {kPixelFormat_v308,
     GL_RGB8,
     GL_RGB,
     GL_UNSIGNED_BYTE,
     3,
     1,
     false,
     Decoder::YCbCr444x8,
     {1, 2, 0, -1},
     0},
    {kPixelFormat_v408,
     GL_RGBA8,
     GL_RGBA,
     GL_UNSIGNED_BYTE,
     4,
     1,
     false,
     Decoder::YCbCr444x8,
     {1, 0, 2, 3},
     0},
    {kPixelFormat_v216,
     GL_RGBA16UI,
     GL_RGBA_INTEGER,
     GL_UNSIGNED_SHORT,
     8,
     2,
     false,
     Decoder::YCbCr422x16,
     {},
     0},
    {kPixelFormat_v210, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, 4, false, Decoder::V210, {}, 0},
    {kPixelFormat_v410, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, 4, false, Decoder::V410, {}, 0},
    {kPixelFormat_Gray8Inverted, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 1, false, Decoder::Gray8Inverted, {}, 0},
};

const UploadLayout* layoutFor(uint32_t pixelFormat) noexcept {
    for (const auto& layout : kLayouts)
        if (layout.pixelFormat == pixelFormat) return &layout;
    return nullptr;
}

// Texels of the raw texture that one row of the picture needs.
int32_t rawWidthFor(const UploadLayout& layout, int32_t width) noexcept {
    switch (layout.decoder) {
    case Decoder::YCbCr422x8:
    case Decoder::YCbCr422x16:
        return (width + 1) / 2;
    case Decoder::V210:
        return (width + 5) / 6 * 4;
    default:
        return width;
    }
}

bool isYCbCr(Decoder decoder) noexcept {
    return decoder == Decoder::YCbCr422x8 || decoder == Decoder::YCbCr422x16 ||
           decoder == Decoder::YCbCr444x8 || decoder == Decoder::V210 || decoder == Decoder::V410;
}

// The decoders, as GLSL templates ('$' stands for a prefix, see instantiateTemplate): each
// declares its uniforms and `vec4 $decode(ivec2 p)`, the decoded pixel p of the picture in GL's
// orientation (p.y = 0 is the picture's bottom row, which the top-row-first source holds last).
constexpr std::string_view kCommon = R"(
uniform int $imageHeight;
uniform mat3 $yuvMatrix;
// The texel of the top-row-first source that lands on pixel p.
ivec2 $sourcePixel(ivec2 p) {
    return ivec2(p.x, $imageHeight - 1 - p.y);
}
// Where the fragment's own texel of a source of the picture's size lies, for a sample of the nearest
// texel, which costs llvmpipe less than a fetch at a computed texel.
vec2 $here() {
    return vec2(texCoord.x, 1.0 - texCoord.y);
}
)";

// Video-range YCbCr in units of 255 8-bit steps (as an 8-bit texel is sampled, so it needs no
// scaling). The range's offsets are constants: a uniform costs llvmpipe a checked load per use.
constexpr std::string_view kFromYCbCr = R"(
vec4 $fromYCbCr(float y, float cb, float cr, float a) {
    vec3 rgb = $yuvMatrix * (vec3(y, cb, cr) - vec3(16.0 / 255.0, 128.0 / 255.0, 128.0 / 255.0));
    return vec4(clamp(rgb, 0.0, 1.0), a);
}
)";

constexpr std::string_view kRgba8 = R"(
uniform sampler2D $raw;
uniform ivec4 $order;
vec4 $reorder(vec4 t) {
    return vec4(t[$order.x], t[$order.y], t[$order.z], $order.w < 0 ? 1.0 : t[max($order.w, 0)]);
}
// Read at the fragment's own place through the raw texture's nearest-texel filtering (p is that
// place), which costs llvmpipe less than a fetch at a computed texel.
vec4 $decode(ivec2 p) {
    return $reorder(texture($raw, $here()));
}
)";

constexpr std::string_view kPacked16 = R"(
uniform usampler2D $raw;
uniform int $packing;
vec4 $decode(ivec2 p) {
    uint v = texture($raw, $here()).r;
    if ($packing == 0)
        return vec4(float((v >> 10u) & 31u) / 31.0, float((v >> 5u) & 31u) / 31.0, float(v & 31u) / 31.0, 1.0);
    else if ($packing == 1)
        return vec4(float((v >> 11u) & 31u) / 31.0, float((v >> 5u) & 63u) / 63.0, float(v & 31u) / 31.0, 1.0);
    else
        return vec4(float((v >> 11u) & 31u) / 31.0, float((v >> 6u) & 31u) / 31.0,
                    float((v >> 1u) & 31u) / 31.0, float(v & 1u));
}
)";

constexpr std::string_view kGray8Inverted = R"(
uniform sampler2D $raw;
vec4 $decode(ivec2 p) {
    float g = 1.0 - texture($raw, $here()).r;
    return vec4(g, g, g, 1.0);
}
)";

// The pair's texel is sampled (nearest) at its centre, which costs llvmpipe less than a fetch at a
// computed texel; p is the fragment's own place.
constexpr std::string_view kYCbCr422x8 = R"(
uniform sampler2D $raw;
uniform ivec4 $order;
uniform float $rawWidth;
vec4 $decode(ivec2 pixel) {
    ivec2 p = $sourcePixel(pixel);
    vec4 t = texture($raw, vec2((float(p.x >> 1) + 0.5) / $rawWidth, 1.0 - texCoord.y));
    float y = (p.x & 1) == 0 ? t[$order.x] : t[$order.y];
    return $fromYCbCr(y, t[$order.z], t[$order.w], 1.0);
}
)";

constexpr std::string_view kYCbCr422x16 = R"(
uniform usampler2D $raw;
uniform float $rawWidth;
vec4 $decode(ivec2 pixel) {
    ivec2 p = $sourcePixel(pixel);
    vec4 t = vec4(texture($raw, vec2((float(p.x >> 1) + 0.5) / $rawWidth, 1.0 - texCoord.y))) *
             (1.0 / 65280.0); // Cb Y0 Cr Y1
    return $fromYCbCr((p.x & 1) == 0 ? t.y : t.w, t.x, t.z, 1.0);
}
)";

constexpr std::string_view kYCbCr444x8 = R"(
uniform sampler2D $raw;
uniform ivec4 $order;
vec4 $decode(ivec2 p) {
    vec4 t = texture($raw, $here());
    return $fromYCbCr(t[$order.x], t[$order.y], t[$order.z], $order.w < 0 ? 1.0 : t[max($order.w, 0)]);
}
)";

// Six pixels in four words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5, ten bits each from the
// low end. Pixel i of a group with chroma pair c = i / 2 finds all it needs in words c and c + 1.
constexpr std::string_view kV210 = R"(
uniform usampler2D $raw;
vec4 $decode(ivec2 pixel) {
    ivec2 p = $sourcePixel(pixel);
    int group = p.x / 6;
    int i = p.x - group * 6;
    int c = i >> 1;
    int word = group * 4 + c;
    uint a = texelFetch($raw, ivec2(word, p.y), 0).r;
    uint b = texelFetch($raw, ivec2(word + 1, p.y), 0).r;
    uint cb = a >> uint(10 * c);
    uint cr = c == 0 ? a >> 20u : b >> uint(10 * (c - 1));
    uint y = i == 0 ? a >> 10u : i == 2 ? a >> 20u : b >> (i == 3 ? 10u : i == 5 ? 20u : 0u);
    const float unit = 1.0 / 1020.0;
    return $fromYCbCr(float(y & 1023u) * unit, float(cb & 1023u) * unit, float(cr & 1023u) * unit, 1.0);
}
)";

constexpr std::string_view kV410 = R"(
uniform usampler2D $raw;
vec4 $decode(ivec2 p) {
    uint w = texture($raw, $here()).r;
    return $fromYCbCr(float((w >> 12u) & 1023u) * (1.0 / 1020.0), float((w >> 2u) & 1023u) * (1.0 / 1020.0),
                      float((w >> 22u) & 1023u) * (1.0 / 1020.0), 1.0);
}
)";

struct DecoderSource {
    Decoder decoder;
    std::string_view body;
};
constexpr DecoderSource kDecoderSources[] = {
    {Decoder::Rgba8, kRgba8},
    {Decoder::Packed16, kPacked16},
    {Decoder::Gray8Inverted, kGray8Inverted},
    {Decoder::YCbCr422x8, kYCbCr422x8},
    {Decoder::YCbCr422x16, kYCbCr422x16},
    {Decoder::YCbCr444x8, kYCbCr444x8},
    {Decoder::V210, kV210},
    {Decoder::V410, kV410},
};

const DecoderSource& decoderSourceFor(Decoder decoder) noexcept {
    for (const auto& source : kDecoderSources)
        if (source.decoder == decoder) return source;
    return kDecoderSources[0];
}

// The prefix of the decoding pass's own names.
constexpr std::string_view kPassPrefix = "upload_";

// Row length (in texels) and alignment that make GL step exactly bytesPerRow from row to row;
// false when no pair does.
bool unpackFor(const UploadLayout& layout, int32_t rawWidth, size_t bytesPerRow, GLint* rowLength,
               GLint* alignment) noexcept {
    const size_t texel = static_cast<size_t>(layout.texelBytes);
    const size_t component = static_cast<size_t>(layout.componentBytes);
    const size_t length = bytesPerRow / texel;
    if (length < static_cast<size_t>(rawWidth) || length > static_cast<size_t>(INT32_MAX)) return false;
    for (GLint align : {1, 2, 4, 8}) {
        const size_t a = static_cast<size_t>(align);
        const size_t packed = texel * length;
        const size_t stride = component >= a ? packed : (packed + a - 1) / a * a;
        if (stride == bytesPerRow) {
            *rowLength = static_cast<GLint>(length);
            *alignment = align;
            return true;
        }
    }
    return false;
}

} // namespace

bool ImageUploader::imageIsOpaque(const PixelBuffer& image) noexcept {
    const UploadLayout* layout = layoutFor(image.pixelFormat());
    if (!layout) return false;
    int32_t alphaByte = -1; // within a 4-byte unit
    switch (layout->decoder) {
    case Decoder::Rgba8:
    case Decoder::YCbCr444x8:
        alphaByte = layout->order[3];
        if (alphaByte >= 0 && layout->texelBytes != 4) return false;
        break;
    case Decoder::Packed16:
        if (layout->packing == 2) return false;
        break;
    default:
        break;
    }
    if (alphaByte < 0) return true;
    const auto* bytes = static_cast<const uint8_t*>(image.baseAddress());
    const int32_t width = image.width();
    if (!bytes || width < 1 || image.bytesPerRow() < static_cast<size_t>(width) * 4) return false;
    // The AND of a row's units keeps the alpha byte's bits that are set in every pixel; eight
    // bytes at a time, in four independent chains, as that row's read allows.
    uint8_t maskBytes[8] = {};
    maskBytes[alphaByte] = maskBytes[alphaByte + 4] = 0xff;
    uint64_t mask = 0;
    std::memcpy(&mask, maskBytes, sizeof mask);
    const size_t pairs = static_cast<size_t>(width) / 2;
    for (int32_t row = 0; row < image.height(); ++row) {
        const uint8_t* p = bytes + static_cast<size_t>(row) * image.bytesPerRow();
        uint64_t all[4] = {~0ull, ~0ull, ~0ull, ~0ull};
        size_t i = 0;
        for (; i + 4 <= pairs; i += 4)
            for (size_t k = 0; k < 4; ++k) {
                uint64_t unit;
                std::memcpy(&unit, p + 8 * (i + k), sizeof unit);
                all[k] &= unit;
            }
        for (; i < pairs; ++i) {
            uint64_t unit;
            std::memcpy(&unit, p + 8 * i, sizeof unit);
            all[0] &= unit;
        }
        if (width % 2 != 0) {
            uint32_t last;
            std::memcpy(&last, p + 8 * pairs, sizeof last);
            all[0] &= 0xffffffff00000000ull | last;
        }
        if ((all[0] & all[1] & all[2] & all[3] & mask) != mask) return false;
    }
    return true;
}

bool ImageUploader::supportsPixelFormat(uint32_t pixelFormat) noexcept {
    return layoutFor(pixelFormat) != nullptr;
}

bool ImageUploader::uploadRaw(const PixelBuffer& image, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    const UploadLayout* layout = layoutFor(image.pixelFormat());
    if (!layout)
        return fail("images of pixel format " + fourccToString(image.pixelFormat()) + " cannot be uploaded");
    const int32_t width = image.width();
    const int32_t height = image.height();
    const int32_t rawWidth = rawWidthFor(*layout, width);
    const size_t bytesPerRow = image.bytesPerRow();
    if (width < 1 || height < 1 || !image.baseAddress() ||
        static_cast<size_t>(rawWidth) * static_cast<size_t>(layout->texelBytes) > bytesPerRow)
        return fail("the image's rows are too short for its width");

    takeGLError();
    if (!mRaw) glGenTextures(1, &mRaw);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mRaw);
    if (mRawFormat != layout->pixelFormat || mRawWidth != rawWidth || mRawHeight != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(layout->internalFormat), rawWidth, height, 0,
                     layout->format, layout->type, nullptr);
        // Decoders fetch texels or sample the nearest one (integer textures must stay unfiltered to
        // be complete anyway).
        const GLint filter = GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        mRawFormat = layout->pixelFormat;
        mRawWidth = rawWidth;
        mRawHeight = height;
    }
    const bool swap =
        layout->bigEndian == (std::endian::native == std::endian::little) && layout->componentBytes > 1;
    glPixelStorei(GL_UNPACK_SWAP_BYTES, swap ? GL_TRUE : GL_FALSE);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    const auto* bytes = static_cast<const uint8_t*>(image.baseAddress());
    GLint rowLength = 0;
    GLint alignment = 1;
    if (unpackFor(*layout, rawWidth, bytesPerRow, &rowLength, &alignment)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rawWidth, height, layout->format, layout->type, bytes);
    } else {
        // A stride GL cannot express: one row per call, still straight from the image's memory.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int32_t row = 0; row < height; ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, rawWidth, 1, layout->format, layout->type,
                            bytes + static_cast<size_t>(row) * bytesPerRow);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    if (const GLenum glError = takeGLError(); glError != GL_NO_ERROR)
        return fail(std::string("uploading the image failed: ") + nameOfGLError(glError));

    noteUpload(image);
    return true;
}

void ImageUploader::noteUpload(const PixelBuffer& image) {
    mUploadedFormat = image.pixelFormat();
    mWidth = image.width();
    mHeight = image.height();
    // The shaders take components in units of 255 steps.
    mYuvMatrixKind = yCbCrMatrixForImage(image);
    const std::array<float, 9> matrix = yCbCrToRgbMatrix(mYuvMatrixKind);
    for (size_t i = 0; i < matrix.size(); ++i)
        mYuvMatrix[i] = static_cast<float>(255.0 * matrix[i]);
}

bool ImageUploader::widensPixelFormat(uint32_t pixelFormat) noexcept {
    const UploadLayout* layout = layoutFor(pixelFormat);
    return layout && ((layout->decoder == Decoder::Rgba8 && layout->texelBytes == 4) ||
                      layout->decoder == Decoder::YCbCr422x8);
}

bool ImageUploader::uploadWide(const PixelBuffer& image, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    const int32_t width = image.width();
    const int32_t height = image.height();
    const size_t bytesPerRow = image.bytesPerRow();
    if (!widensPixelFormat(image.pixelFormat()) || !isWideWidth(width))
        return fail("images of pixel format " + fourccToString(image.pixelFormat()) + " and width " +
                    std::to_string(width) + " cannot be uploaded wide");
    const UploadLayout& layout = *layoutFor(image.pixelFormat());
    // Four pixels are four words of RGB, two of 4:2:2 pairs.
    const bool pairs = layout.decoder == Decoder::YCbCr422x8;
    const GLenum format = pairs ? GL_RG_INTEGER : GL_RGBA_INTEGER;
    const size_t texelBytes = pairs ? 8 : 16;
    const int32_t texels = width / kWidePixels;
    if (height < 1 || !image.baseAddress() || static_cast<size_t>(texels) * texelBytes > bytesPerRow)
        return fail("the image's rows are too short for its width");

    takeGLError();
    if (readWideInPlace(image, pairs ? GL_RG32UI : GL_RGBA32UI, texelBytes, texels)) {
        noteUpload(image);
        return true;
    }
    glActiveTexture(GL_TEXTURE0);
    if (!mWide) glGenTextures(1, &mWide);
    glBindTexture(GL_TEXTURE_2D, mWide);
    if (mWideFormat != format || mWideWidth != texels || mWideHeight != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, pairs ? GL_RG32UI : GL_RGBA32UI, texels, height, 0, format,
                     GL_UNSIGNED_INT, nullptr);
        // Integer textures are complete only unfiltered; samples beside the frame read its edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        mWideFormat = format;
        mWideWidth = texels;
        mWideHeight = height;
    }
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const auto* bytes = static_cast<const uint8_t*>(image.baseAddress());
    if (bytesPerRow % texelBytes == 0 && bytesPerRow / texelBytes <= static_cast<size_t>(INT32_MAX)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / texelBytes));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texels, height, format, GL_UNSIGNED_INT, bytes);
    } else {
        // Rows GL cannot step: one row per call, still straight from the image's memory.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (int32_t row = 0; row < height; ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, texels, 1, format, GL_UNSIGNED_INT,
                            bytes + static_cast<size_t>(row) * bytesPerRow);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (const GLenum glError = takeGLError(); glError != GL_NO_ERROR)
        return fail(std::string("uploading the image failed: ") + nameOfGLError(glError));
    noteUpload(image);
    return true;
}

bool ImageUploader::readWideInPlace(const PixelBuffer& image, uint32_t internalFormat, size_t texelBytes,
                                    int32_t texels) {
    endWideFrame();
    if (mClientMemoryBuffers < 0) {
        mClientMemoryBuffers = currentContextHasExtension("GL_AMD_pinned_memory");
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &largest);
        mLargestBufferTexels = largest;
    }
    const void* address = image.baseAddress();
    const size_t bytesPerRow = image.bytesPerRow();
    const int32_t height = image.height();
    if (!mClientMemoryBuffers || reinterpret_cast<uintptr_t>(address) % PageMemory::pageSize() != 0 ||
        bytesPerRow % texelBytes != 0)
        return false;
    // Only the bytes the frame's texels cover: a last row may end without its padding.
    const size_t rowTexels = bytesPerRow / texelBytes;
    const size_t bufferTexels = rowTexels * static_cast<size_t>(height - 1) + static_cast<size_t>(texels);
    if (rowTexels > static_cast<size_t>(INT32_MAX) ||
        bufferTexels > static_cast<size_t>(mLargestBufferTexels))
        return false;
    const size_t bytes = bufferTexels * texelBytes;
    // Made for this frame and let go with it (endWideFrame): the memory is the image's, which the
    // caller may free once the frame is done, and a buffer must not outlive its client memory.
    glGenBuffers(1, &mInPlaceBuffer);
    glBindBuffer(kExternalVirtualMemoryBuffer, mInPlaceBuffer);
    // The GL only reads the store; the image is not written through it.
    glBufferData(kExternalVirtualMemoryBuffer, static_cast<GLsizeiptr>(bytes), address, GL_STREAM_READ);
    glBindBuffer(kExternalVirtualMemoryBuffer, 0);
    glGenTextures(1, &mInPlaceTexture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_BUFFER, mInPlaceTexture);
    glTexBuffer(GL_TEXTURE_BUFFER, internalFormat, mInPlaceBuffer);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (takeGLError() != GL_NO_ERROR) {
        // Memory the driver will not take as a store (a mapping it cannot use): copied instead.
        endWideFrame();
        return false;
    }
    mInPlaceRowTexels = static_cast<int32_t>(rowTexels);
    mInPlaceTexels = texels;
    return true;
}

void ImageUploader::endWideFrame() noexcept {
    if (mInPlaceTexture) glDeleteTextures(1, &mInPlaceTexture);
    if (mInPlaceBuffer) glDeleteBuffers(1, &mInPlaceBuffer);
    mInPlaceTexture = mInPlaceBuffer = 0;
    mInPlaceRowTexels = mInPlaceTexels = 0;
}

uint64_t ImageUploader::wideLayoutKey() const noexcept {
    if (!readsWideInPlace()) return 0;
    return (static_cast<uint64_t>(static_cast<uint32_t>(mInPlaceRowTexels)) << 32) |
           static_cast<uint32_t>(mInPlaceTexels);
}

std::string ImageUploader::wideDecoderFunction(std::string_view prefix, bool opaque) const {
    const UploadLayout* layout = layoutFor(mUploadedFormat);
    if (!layout || !widensPixelFormat(mUploadedFormat)) return {};
    const std::string p(prefix);
    // The raw rows are the picture's, top first, and so are a wide target's (frameStore()): GL's
    // row y is the picture's row y on both sides, so no pass turns them, and the rasterizer reads
    // the rows in the order the upload wrote them (turned, the same frames took a few percent more
    // processor time on two processors). The fragment's own texel, and those a constant number of
    // texels across, are sampled (the nearest, clamped to the edges) at its place, which costs
    // llvmpipe less than a fetch at a computed texel.
    std::string source;
    if (readsWideInPlace()) {
        // The image's own rows, padding and all: a texel's place is its row's start plus its
        // column, and a column beside the frame is clamped to its edge as the texture's sampler
        // would.
        const std::string last = std::to_string(mInPlaceTexels - 1);
        source = "uniform usamplerBuffer " + p + "wide;\nuvec4 " + p +
                 "fetch(ivec2 texel) {\n    return texelFetch(" + p + "wide, texel.y * " +
                 std::to_string(mInPlaceRowTexels) + " + texel.x);\n}\nuvec4 " + p + "here() {\n    return " +
                 p + "fetch(ivec2(gl_FragCoord.xy));\n}\nint " + p + "lastTexel() {\n    return " + last +
                 ";\n}\n#define " + p + "across(texels) " + p +
                 "fetch(ivec2(clamp(int(gl_FragCoord.x) + (texels), 0, " + last +
                 "), int(gl_FragCoord.y)))\n";
    } else {
        source = "uniform usampler2D " + p + "wide;\nuvec4 " + p +
                 "fetch(ivec2 texel) {\n    return texelFetch(" + p + "wide, texel, 0);\n}\nuvec4 " + p +
                 "here() {\n    return texture(" + p + "wide, texCoord);\n}\nint " + p +
                 "lastTexel() {\n    return textureSize(" + p + "wide, 0).x - 1;\n}\n#define " + p +
                 "across(texels) textureOffset(" + p + "wide, texCoord, ivec2(texels, 0))\n";
    }
    if (layout->decoder == Decoder::Rgba8) return source + wideUnpackFunction(p, layout->order, opaque);
    // A pair's word: the luma of its first or second pixel, and the chroma both share, as the
    // decoder of the raw texture reads them. The colour is left unclamped: every reader of a wide
    // pixel clamps it (the target's packing, or the rounding to what a texture holds).
    std::string matrix = "const mat3 " + p + "yuvMatrix = mat3(";
    for (size_t i = 0; i < mYuvMatrix.size(); ++i)
        matrix += (i ? ", " : "") + glslFloatLiteral(mYuvMatrix[i]);
    const auto byte = [](int32_t index) {
        return "float((word >> " + std::to_string(8 * index) + "u) & 255u)";
    };
    // The range's offsets folded into one constant after the matrix (within a rounding step of
    // subtracting them first, as the raw texture's decoder does).
    std::string offset = "const vec3 " + p + "yuvOffset = vec3(";
    for (size_t row = 0; row < 3; ++row) {
        const double value = -(double(mYuvMatrix[row]) * 16.0 + double(mYuvMatrix[3 + row]) * 128.0 +
                               double(mYuvMatrix[6 + row]) * 128.0) /
                             255.0;
        offset += (row ? ", " : "") + glslFloatLiteral(static_cast<float>(value));
    }
    const auto& o = layout->order;
    return source + matrix + ");\n" + offset + ");\nvec4 " + p +
           "unpackPair(uint word, bool second) {\n    vec4 t = vec4(" + byte(0) + ", " + byte(1) + ", " +
           byte(2) + ", " + byte(3) + ") * (1.0 / 255.0);\n    vec3 ycc = vec3(second ? t[" +
           std::to_string(o[1]) + "] : t[" + std::to_string(o[0]) + "], t[" + std::to_string(o[2]) + "], t[" +
           std::to_string(o[3]) + "]);\n    return vec4(" + p + "yuvMatrix * ycc + " + p +
           "yuvOffset, 1.0);\n}\n";
}

std::string ImageUploader::wideLane(std::string_view prefix, std::string_view texel, int32_t lane) const {
    const std::string p(prefix);
    if (reordersPixelFormat(mUploadedFormat))
        return p + "unpack(" + std::string(texel) + "." + kWideLanes[lane] + ")";
    return p + "unpackPair(" + std::string(texel) + "." + kWideLanes[lane / 2] + ", " +
           (lane % 2 ? "true" : "false") + ")";
}

std::string ImageUploader::wideStoredLane(std::string_view prefix, std::string_view texel,
                                          int32_t lane) const {
    const std::string pixel = wideLane(prefix, texel, lane);
    return decodesByReordering() ? pixel : "zeltStored8(" + pixel + ")";
}

void ImageUploader::bindWide(int32_t location, int32_t unit) const {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    if (readsWideInPlace())
        glBindTexture(GL_TEXTURE_BUFFER, mInPlaceTexture);
    else
        glBindTexture(GL_TEXTURE_2D, mWide);
    if (location >= 0) glUniform1i(location, unit);
}

bool ImageUploader::decode(RenderResources& resources, RenderTarget* result, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    const UploadLayout* layout = layoutFor(mUploadedFormat);
    if (!layout) return fail("no image was uploaded");
    // The pass holds the format's layout and the picture's height and matrix as constants; its
    // source, which names them all, is its key, and it is made again only when one changes.
    const ShaderProgram* program = mPassProgram;
    if (!program || mPassFormat != mUploadedFormat || mPassPicture != pictureKey()) {
        std::string compileError;
        const std::string source =
            "#version 330 core\nin vec2 texCoord;\nlayout(location = 0) out vec4 fragColor;\n" +
            decoderFunction(kPassPrefix, DecoderConstants::LayoutAndPicture) +
            "void main() {\n    fragColor = " + std::string(kPassPrefix) +
            "decode(ivec2(gl_FragCoord.xy));\n}\n";
        program = resources.program(source, source, &compileError);
        if (!program) return fail("the upload decoder failed: " + compileError);
        mPassUniforms = decoderUniforms(*program, kPassPrefix);
        mPassProgram = program;
        mPassFormat = mUploadedFormat;
        mPassPicture = pictureKey();
    }

    takeGLError();
    if (mDecoded.width != mWidth || mDecoded.height != mHeight) {
        mDecoded.destroy();
        mDecoded = RenderTarget::create(mWidth, mHeight);
        if (!mDecoded.texture)
            return fail("no render target of " + std::to_string(mWidth) + "x" + std::to_string(mHeight));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, mDecoded.framebuffer);
    resources.setFullFrameViewport(mWidth, mHeight);
    glUseProgram(program->name());
    setDecoderUniforms(mPassUniforms, 0); // making the target above bound its own texture
    resources.drawFullFrame();
    if (const GLenum glError = takeGLError(); glError != GL_NO_ERROR)
        return fail(std::string("uploading the image failed: ") + nameOfGLError(glError));
    *result = mDecoded;
    return true;
}

bool ImageUploader::upload(const PixelBuffer& image, RenderResources& resources, RenderTarget* result,
                           std::string* error) {
    return uploadRaw(image, error) && decode(resources, result, error);
}

std::string ImageUploader::decoderFunction(std::string_view prefix, DecoderConstants constants,
                                           bool opaque) const {
    const UploadLayout* layout = layoutFor(mUploadedFormat);
    if (!layout) return {};
    std::string source = instantiateTemplate(kCommon, prefix) + instantiateTemplate(kFromYCbCr, prefix) +
                         instantiateTemplate(decoderSourceFor(layout->decoder).body, prefix);
    if (constants == DecoderConstants::None) return source;
    // The component order and packing as constants: indexing a vector by a uniform costs the
    // rasterizer a trip through memory per pixel, by a constant nothing. The values are the same.
    auto replace = [&](const std::string& from, const std::string& to) {
        if (const size_t at = source.find(from); at != std::string::npos) source.replace(at, from.size(), to);
    };
    const std::string p(prefix);
    const auto& o = layout->order;
    // An order's alpha of -1 reads as 1.0; for an RGBA8 texel that is exactly what 255 reads as.
    const int32_t alpha = opaque && layout->decoder == Decoder::Rgba8 ? -1 : o[3];
    replace("uniform ivec4 " + p + "order;", "const ivec4 " + p + "order = ivec4(" + std::to_string(o[0]) +
                                                 ", " + std::to_string(o[1]) + ", " + std::to_string(o[2]) +
                                                 ", " + std::to_string(alpha) + ");");
    replace("uniform int " + p + "packing;",
            "const int " + p + "packing = " + std::to_string(layout->packing) + ";");
    if (constants != DecoderConstants::LayoutAndPicture) return source;
    replace("uniform int " + p + "imageHeight;",
            "const int " + p + "imageHeight = " + std::to_string(mHeight) + ";");
    replace("uniform float " + p + "rawWidth;",
            "const float " + p + "rawWidth = " + std::to_string(mRawWidth) + ".0;");
    if (isYCbCr(layout->decoder)) {
        std::string matrix = "const mat3 " + p + "yuvMatrix = mat3(";
        for (size_t i = 0; i < mYuvMatrix.size(); ++i)
            matrix += (i ? ", " : "") + glslFloatLiteral(mYuvMatrix[i]);
        replace("uniform mat3 " + p + "yuvMatrix;", matrix + ");");
    }
    return source;
}

uint64_t ImageUploader::pictureKey() const noexcept {
    return (static_cast<uint64_t>(static_cast<uint32_t>(mRawWidth)) << 40) |
           (static_cast<uint64_t>(static_cast<uint32_t>(mHeight)) << 8) |
           static_cast<uint64_t>(mYuvMatrixKind);
}

ImageUploader::DecoderUniforms ImageUploader::decoderUniforms(const ShaderProgram& program,
                                                              std::string_view prefix) {
    const std::string p(prefix);
    DecoderUniforms uniforms;
    uniforms.raw = program.location(p + "raw");
    uniforms.imageHeight = program.location(p + "imageHeight");
    uniforms.order = program.location(p + "order");
    uniforms.packing = program.location(p + "packing");
    uniforms.yuvMatrix = program.location(p + "yuvMatrix");
    uniforms.rawWidth = program.location(p + "rawWidth");
    return uniforms;
}

void ImageUploader::setDecoderUniforms(const DecoderUniforms& uniforms, int32_t unit) const {
    const UploadLayout* layout = layoutFor(mUploadedFormat);
    if (!layout) return;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, mRaw);
    if (uniforms.raw >= 0) glUniform1i(uniforms.raw, unit);
    if (uniforms.imageHeight >= 0) glUniform1i(uniforms.imageHeight, mHeight);
    if (uniforms.order >= 0)
        glUniform4i(uniforms.order, layout->order[0], layout->order[1], layout->order[2], layout->order[3]);
    if (uniforms.packing >= 0) glUniform1i(uniforms.packing, layout->packing);
    if (uniforms.yuvMatrix >= 0 && isYCbCr(layout->decoder))
        glUniformMatrix3fv(uniforms.yuvMatrix, 1, GL_FALSE, mYuvMatrix.data());
    if (uniforms.rawWidth >= 0) glUniform1f(uniforms.rawWidth, static_cast<float>(mRawWidth));
}

bool ImageUploader::decodesByReordering() const noexcept {
    return reordersPixelFormat(mUploadedFormat);
}

bool ImageUploader::reordersPixelFormat(uint32_t pixelFormat) noexcept {
    const UploadLayout* layout = layoutFor(pixelFormat);
    return layout && layout->decoder == Decoder::Rgba8;
}

void ImageUploader::release() noexcept {
    mDecoded.destroy();
    endWideFrame();
    mClientMemoryBuffers = -1;
    if (mWide) glDeleteTextures(1, &mWide);
    mWide = 0;
    mWideFormat = 0;
    mWideWidth = mWideHeight = 0;
    if (mRaw) glDeleteTextures(1, &mRaw);
    mRaw = 0;
    mRawFormat = 0;
    mRawWidth = mRawHeight = 0;
    mUploadedFormat = 0;
    mWidth = mHeight = 0;
    mPassProgram = nullptr;
}

} // namespace Zelt::Platform
