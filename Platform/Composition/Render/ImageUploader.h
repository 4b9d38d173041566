#pragma once
// Turns an image buffer of any of the sixteen pixel formats into an upright RGBA8 texture of its
// size: the bytes go to GL as they lie in memory (rows from bytes per row, no repacking on the
// CPU), into a texture whose texels are the format's units (RGBA8 for 8-bit RGB and 4:2:2 pairs,
// 16-bit and 32-bit integer textures for packed formats), and a decoding pass draws them into the
// result: unpacking, YCbCr to RGB (see YCbCrMatrix.h) and turning the top-row-first picture so
// that GL's bottom row holds the picture's bottom row. One uploader serves one image input and
// reuses its textures while the size and format stay. Calls need the renderer's context current.

#include "Platform/Composition/Render/RenderResources.h"
#include "Platform/Composition/Render/RenderTargetPool.h"
#include "Platform/Composition/Render/Wide/WideTexels.h"
#include "Platform/Composition/Render/YCbCrMatrix.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Zelt::Platform {

class PixelBuffer;

class ImageUploader {
public:
    ImageUploader() = default;
    ~ImageUploader() { release(); }
    ImageUploader(const ImageUploader&) = delete;
    ImageUploader& operator=(const ImageUploader&) = delete;

    // Uploads and decodes; the result stays valid until the next upload or release. False, with
    // `error` set, for a pixel format outside the sixteen, rows too short for the width, or a GL
    // failure.
    bool upload(const PixelBuffer& image, RenderResources& resources, RenderTarget* result,
                std::string* error);
    // The two halves of upload: the image's bytes into the raw texture, then the decoding pass
    // into the decoded target. A pass may instead decode the raw texture itself (below).
    bool uploadRaw(const PixelBuffer& image, std::string* error);
    bool decode(RenderResources& resources, RenderTarget* result, std::string* error);

    void release() noexcept;

    // Wide frames (see WideTexels.h): whether the pixel format's bytes are a wide texture's words
    // as they lie (the 32-bit RGB formats, four words of four pixels, and the 8-bit 4:2:2 ones,
    // two words of two pairs), and the upload of such an image, of a width a multiple of 4, into
    // the uploader's wide texture. wideDecoderFunction is the GLSL of the last wide upload:
    // `uniform <sampler> <prefix>wide`, `uvec4 <prefix>fetch(ivec2 texel)`, the words of texel
    // `texel` in GL's orientation (inside the frame), `uvec4 <prefix>here()`, those of the
    // fragment's own texel, `<prefix>across(texels)`, those a constant number of texels across
    // from it (clamped to the frame; the program declares texCoord), `int <prefix>lastTexel()`,
    // the last texel of a row, and the functions of wideLane, the GLSL of pixel `lane` of the
    // words `texel` as the decoder of the raw texture gives it (alpha 1 when `opaque`); bindWide
    // binds the wide texture to texture unit `unit` and sets the sampler at `location` of the
    // program in use.
    //
    // Where the context takes client memory as a buffer's store and the image's memory starts on
    // a page, the wide "upload" copies nothing: a buffer texture over the image's own memory
    // stands for the wide texture, and the passes read the pixels where they lie. The image's
    // memory must then stay as it is until the frame's GL work is done, and endWideFrame, called
    // once it is (RenderGraph waits for it), lets go of the memory. readsWideInPlace says which
    // of the two the last wide upload did, until then, and wideLayoutKey changes with the layout
    // the GLSL holds as constants (0 for the texture).
    static bool widensPixelFormat(uint32_t pixelFormat) noexcept;
    bool uploadWide(const PixelBuffer& image, std::string* error);
    bool readsWideInPlace() const noexcept { return mInPlaceTexture != 0; }
    void endWideFrame() noexcept;
    uint64_t wideLayoutKey() const noexcept;
    std::string wideDecoderFunction(std::string_view prefix, bool opaque) const;
    std::string wideLane(std::string_view prefix, std::string_view texel, int32_t lane) const;
    // The same pixel as the image's decoded texture would hold it: rounded to 8 bits by
    // `zeltStored8` (stored8Function, which the program declares) unless the decoder only
    // reorders bytes, which gives the stored value already.
    std::string wideStoredLane(std::string_view prefix, std::string_view texel, int32_t lane) const;
    void bindWide(int32_t location, int32_t unit) const;

    // Whether `pixelFormat` is one of the formats uploads accept.
    static bool supportsPixelFormat(uint32_t pixelFormat) noexcept;
    // Whether the decoder of the pixel format only reorders channels (see decodesByReordering).
    static bool reordersPixelFormat(uint32_t pixelFormat) noexcept;
    // Whether the image decodes with alpha 1 at every pixel: always for formats without alpha;
    // for those with an 8-bit alpha the bytes tell (one read of them); never for 'RGB5_A1'-style
    // 16-bit ones.
    static bool imageIsOpaque(const PixelBuffer& image) noexcept;

    // Size of the last raw upload (0 before one).
    int32_t width() const noexcept { return mWidth; }
    int32_t height() const noexcept { return mHeight; }

    // Decoding inside another pass. decoderFunction is the GLSL of the last upload's decoder: its
    // uniforms and `vec4 <prefix>decode(ivec2 p)`, the decoded pixel p in GL's orientation, exactly
    // as the decoding pass writes it before its target rounds it to 8 bits; p must be the
    // fragment's own pixel, since some decoders sample at texCoord, which the program declares.
    // Every name it declares starts with the prefix. For decodesByReordering formats (the 8-bit RGB ones) it
    // also declares `vec4 <prefix>reorder(vec4 texel)`, which makes a sample of the raw texture (nearest
    // texel, clamped to the edges) a sample of the picture turned upside down, so `reorder(texture(raw,
    // vec2(u, 1.0 - v)))` equals sampling the decoded target at (u, v) where samples fall on texel
    // centres.
    struct DecoderUniforms {
        int32_t raw = -1;
        int32_t imageHeight = -1;
        int32_t order = -1;
        int32_t packing = -1;
        int32_t yuvMatrix = -1;
        int32_t rawWidth = -1;
    };
    // What decoderFunction writes as constants instead of uniforms: nothing; the component order
    // and packing of the last upload's pixel format (the pass then serves that format only); or
    // those and the picture's size and YCbCr matrix too (the pass then serves pictures of the
    // same pictureKey only). The values are the same either way. With constants, `opaque` (the
    // caller has seen every alpha of the picture at its maximum) makes the alpha the constant 1,
    // which it then is, so that the compiler can drop what an alpha of 1 makes trivial.
    enum class DecoderConstants { None, Layout, LayoutAndPicture };
    std::string decoderFunction(std::string_view prefix, DecoderConstants constants,
                                bool opaque = false) const;
    // Changes whenever the last upload's size or YCbCr matrix does.
    uint64_t pictureKey() const noexcept;
    uint32_t uploadedPixelFormat() const noexcept { return mUploadedFormat; }
    static DecoderUniforms decoderUniforms(const ShaderProgram& program, std::string_view prefix);
    // Binds the raw texture to texture unit `unit` and sets the decoder's uniforms of the program
    // in use.
    void setDecoderUniforms(const DecoderUniforms& uniforms, int32_t unit) const;
    bool decodesByReordering() const noexcept;

private:
    // Keeps what the shaders need to know of the image just uploaded.
    void noteUpload(const PixelBuffer& image);
    // The wide upload that copies nothing; false where it cannot be made, and the image is then
    // copied into the wide texture.
    bool readWideInPlace(const PixelBuffer& image, uint32_t internalFormat, size_t texelBytes,
                         int32_t texels);

    uint32_t mRaw = 0;
    uint32_t mRawFormat = 0; // pixel format the raw texture was made for
    int32_t mRawWidth = 0;
    int32_t mRawHeight = 0;
    // The last raw upload.
    uint32_t mUploadedFormat = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    YCbCrMatrix mYuvMatrixKind = YCbCrMatrix::BT601;
    std::array<float, 9> mYuvMatrix{}; // of mYuvMatrixKind, for components in units of 255 steps
    RenderTarget mDecoded;
    uint32_t mWide = 0; // the wide texture, of mWideFormat's components
    uint32_t mWideFormat = 0;
    int32_t mWideWidth = 0;
    int32_t mWideHeight = 0;
    // The image's own memory as a buffer's store for one frame, the buffer texture over it (there
    // is one while the last wide upload reads in place), and the layout.
    int8_t mClientMemoryBuffers = -1; // whether the context offers them; -1 until asked
    int32_t mLargestBufferTexels = 0;
    uint32_t mInPlaceBuffer = 0;
    uint32_t mInPlaceTexture = 0;
    int32_t mInPlaceRowTexels = 0;               // texels of a row, its padding included
    int32_t mInPlaceTexels = 0;                  // texels of the frame's rows
    const ShaderProgram* mPassProgram = nullptr; // of mPassFormat and mPassPicture
    uint32_t mPassFormat = 0;
    uint64_t mPassPicture = 0;
    DecoderUniforms mPassUniforms;
};

} // namespace Zelt::Platform
