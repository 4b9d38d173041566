/*
 * Parses the test pattern argument, draws the numbered pattern and serves it as timed samples. The
 * argument becomes a TestPatternOptions, from which the source builds its buffer pools. Drawing is
 * done in BGRA in all cases; for '2vuy' the finished picture is then converted into a buffer of a
 * second pool. A frame's picture depends on its index, the canvas size and the least digit count
 * alone, so the same frame can be drawn again with the same result.
 */
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"

#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

constexpr std::string_view kPrefix = "testpattern";

// 75 % bars, in the usual order.
constexpr std::array<Bgra, 8> kBars{{
    {191, 191, 191, 255}, // white
    {0, 191, 191, 255},   // yellow
    {191, 191, 0, 255},   // cyan
    {0, 191, 0, 255},     // green
    {191, 0, 191, 255},   // magenta
    {0, 0, 191, 255},     // red
    {191, 0, 0, 255},     // blue
    {0, 0, 0, 255},       // black
}};

// Pads with zeros on the left and never shortens: 7 with four digits gives "0007", while 12345
// stays whole.
std::string padded(int64_t value, size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

// Applies one field to the options. Fields may come in any order, and a later one replaces what an
// earlier one set. A false return with `error` untouched means an empty field, which the caller
// reports.
bool parseField(std::string_view field, TestPatternOptions& options, std::string* error) {
    if (field == "still") {
        options.still = true;
        return true;
    }
    if (field == "2vuy" || field == "BGRA") {
        // "BGRA" stores the real format code while the default is 0; both give BGRA frames, since
        // the source compares with '2vuy' alone.
        options.pixelFormat = field == "2vuy" ? kPixelFormat_2vuy : kPixelFormat_BGRA32;
        return true;
    }
    const size_t at = field.find('@');
    // Without an '@' the position is npos and this takes the whole field.
    const std::string_view sizeText = field.substr(0, at);
    if (at != std::string_view::npos) {
        const auto rate = parseRational(field.substr(at + 1));
        if (!rate) {
            *error = "\"" + std::string(field.substr(at + 1)) + "\" is not a frame rate";
            return false;
        }
        options.frameRate = *rate;
    }
    // "@25" ends here as a complete field, its rate already stored; an empty field fails.
    if (sizeText.empty()) return at != std::string_view::npos;
    if (sizeText.find('x') != std::string_view::npos) {
        const auto size = parseSize(sizeText);
        if (!size || size->first > 16384 || size->second > 16384) {
            *error = "\"" + std::string(sizeText) + "\" is not a size from 1x1 to 16384x16384";
            return false;
        }
        options.width = size->first;
        options.height = size->second;
        return true;
    }
    const auto count = parseCount(sizeText);
    // A count cannot share its field with a rate, so "90@30" is refused and has to be written
    // "90:@30".
    if (!count || at != std::string_view::npos) {
        *error = "\"" + std::string(field) + "\" is neither a size, a rate nor a frame count";
        return false;
    }
    options.frameCount = *count;
    return true;
}

} // namespace

// The prefix must stand alone or be followed by ':', so "testpattern.png" is not taken for a
// pattern.
bool isTestPatternArgument(std::string_view argument) noexcept {
    return argument == kPrefix || (argument.starts_with(kPrefix) && argument.size() > kPrefix.size() &&
                                   argument[kPrefix.size()] == ':');
}

std::optional<TestPatternOptions> parseTestPatternArgument(std::string_view argument, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!isTestPatternArgument(argument)) {
        *error = "\"" + std::string(argument) + "\" is not a test pattern";
        return std::nullopt;
    }
    TestPatternOptions options;
    std::string_view rest = argument.substr(kPrefix.size());
    // `rest` starts with a ':' on each pass. From ":640x360:still" the field is "640x360" and
    // ":still" remains. A final ':' leaves an empty field, which is an error.
    while (!rest.empty()) {
        rest.remove_prefix(1); // the ':'
        const size_t colon = rest.find(':');
        const std::string_view field = rest.substr(0, colon);
        if (!parseField(field, options, error)) {
            if (error->empty()) *error = "empty field in \"" + std::string(argument) + "\"";
            return std::nullopt;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    return options;
}

int32_t testPatternBarStep(int32_t width) noexcept {
    // 640 pixels give a step of 10; widths below 128 move by 1, so the bars never stand still
    // through rounding down to 0.
    return std::max(1, width / 64);
}

int32_t testPatternRampTop(int32_t height) noexcept {
    // Rounds down: 360 rows put the ramp at 240, and a height of 1 leaves no row for the bars.
    return height * 2 / 3;
}

void drawTestPattern(BgraCanvas& canvas, int64_t frameIndex, size_t digits) noexcept {
    const int32_t width = canvas.width();
    const int32_t height = canvas.height();
    const int32_t rampTop = testPatternRampTop(height);
    // Multiplied in 64 bits and wrapped to the width: at 640 pixels frame 65 gives 650, which
    // becomes 10, so the bars look as in frame 1.
    const int64_t offset = (frameIndex * testPatternBarStep(width)) % width;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // The rows of the bars are all alike, and so are those of the ramp: one of each is drawn and
    // copied to the others.
    if (rampTop > 0) {
        uint8_t* pixel = canvas.row(0);
        for (int32_t x = 0; x < width; ++x, pixel += 4) {
            const int64_t shifted = (x + offset) % width;
            // `shifted` is below the width, so the index stays from 0 to 7. At 640 pixels, frame 8
            // has an offset of 80 and its left edge falls on bar 1.
            const Bgra& bar = kBars[static_cast<size_t>(shifted * 8 / width)];
            pixel[0] = bar.blue;
            pixel[1] = bar.green;
            pixel[2] = bar.red;
            pixel[3] = bar.alpha;
        }
        for (int32_t y = 1; y < rampTop; ++y)
            std::memcpy(canvas.row(y), canvas.row(0), rowBytes);
    }
    if (rampTop < height) {
        uint8_t* pixel = canvas.row(rampTop);
        for (int32_t x = 0; x < width; ++x, pixel += 4) {
            // Dividing by width - 1 makes the last column exactly 255; a width of 1 would divide
            // by zero and gets black instead.
            const auto grey = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
            pixel[0] = pixel[1] = pixel[2] = grey;
            pixel[3] = 255;
        }
        for (int32_t y = rampTop + 1; y < height; ++y)
            std::memcpy(canvas.row(y), canvas.row(rampTop), rowBytes);
    }
    // The counter: a black box one cell wider than the digits on every side, centred on the ramp.
    const std::string text = padded(frameIndex, digits);
    const int32_t rampHeight = height - rampTop;
    // The 2 added here and to the rows is the one-cell border on both sides.
    const int32_t columns = BgraCanvas::textWidth(text.size(), 1) + 2;
    const int32_t rows = BgraCanvas::kGlyphHeight + 2;
    // The largest whole scale at which the box fits with a pixel to spare on each side, in both
    // directions.
    const int32_t scale = std::min((rampHeight - 2) / rows, (width - 2) / columns);
    // On a small picture the counter is left out and the bars and ramp stay as drawn.
    if (scale < 1) return;
    const int32_t boxWidth = columns * scale;
    const int32_t boxHeight = rows * scale;
    const int32_t boxLeft = (width - boxWidth) / 2;
    const int32_t boxTop = rampTop + (rampHeight - boxHeight) / 2;
    canvas.fillRect(boxLeft, boxTop, boxWidth, boxHeight, {0, 0, 0, 255});
    canvas.drawDigits(boxLeft + scale, boxTop + scale, scale, text, {255, 255, 255, 255});
}

// The digit count comes from the last frame number, with 4 as the least: 90 frames give 4, 20000
// frames end at 19999 and give 5. The counter box thus keeps its size from the first frame to the
// last.
TestPatternSource::TestPatternSource(const TestPatternOptions& options)
    : mOptions(options), mSamples(options.storage),
      mDigits(std::max<size_t>(4, std::to_string(std::max<int64_t>(options.frameCount - 1, 0)).size())) {
    mInfo.width = options.width;
    mInfo.height = options.height;
    mInfo.frameRate = options.frameRate;
    // The numerator is the timescale, so a frame lasts a whole number of ticks, the denominator.
    mInfo.timescale = static_cast<int32_t>(options.frameRate.numerator);
    mInfo.frameCount = options.frameCount;
    mInfo.description = "test pattern " + std::to_string(options.width) + "x" +
                        std::to_string(options.height) + " @ " + formatRational(options.frameRate) +
                        (options.pixelFormat == kPixelFormat_2vuy ? ", 2vuy" : "") +
                        (options.still ? ", still" : "");
    PixelBufferPool* pool = nullptr;
    if (const int32_t status =
            PixelBufferPool::create(nullptr, options.width, options.height, kPixelFormat_BGRA32, 0, &pool))
        throw ToolError("cannot make test pattern frames of " + std::to_string(options.width) + "x" +
                        std::to_string(options.height) + ": " + describeUnitStatus(status));
    // The raw pointer from create() carries a reference that adopt() takes over, so it is not
    // released by hand.
    mPool = Ref<PixelBufferPool>::adopt(pool);
    // Without this pool mConvertedPool stays null, and drawFrame() reads that as a request for
    // BGRA.
    if (options.pixelFormat == kPixelFormat_2vuy) {
        PixelBufferPool* converted = nullptr;
        if (const int32_t status = PixelBufferPool::create(nullptr, options.width, options.height,
                                                           kPixelFormat_2vuy, 0, &converted))
            throw ToolError("cannot make '2vuy' test pattern frames of " + std::to_string(options.width) +
                            "x" + std::to_string(options.height) + ": " + describeUnitStatus(status));
        mConvertedPool = Ref<PixelBufferPool>::adopt(converted);
    }
}

// Draws into a new buffer from the pool, so frames already handed out are not drawn over by this
// one. With a second pool the BGRA buffer is just a step on the way and is dropped on return.
Ref<PixelBuffer> TestPatternSource::drawFrame(int64_t frameIndex) {
    PixelBuffer* raw = nullptr;
    if (const int32_t status = mPool->createPixelBuffer(nullptr, &raw))
        throw ToolError("cannot make a test pattern frame: " + describeUnitStatus(status));
    auto image = Ref<PixelBuffer>::adopt(raw);
    BgraCanvas canvas(static_cast<uint8_t*>(image->baseAddress()), image->bytesPerRow(), image->width(),
                      image->height());
    drawTestPattern(canvas, frameIndex, mDigits);
    if (!mConvertedPool) return image;
    PixelBuffer* rawConverted = nullptr;
    if (const int32_t status = mConvertedPool->createPixelBuffer(nullptr, &rawConverted))
        throw ToolError("cannot make a test pattern frame: " + describeUnitStatus(status));
    auto converted = Ref<PixelBuffer>::adopt(rawConverted);
    // Uses the matrix that goes with an untagged picture of this size, as PngSink does in the
    // other direction.
    mConverter.convert(viewOfPixelBuffer(*image), viewOfPixelBuffer(*converted),
                       defaultMatrixForSize(image->width(), image->height()));
    return converted;
}

Ref<SampleBuffer> TestPatternSource::nextFrame() {
    if (mNextFrame >= mOptions.frameCount) return nullptr;
    Ref<PixelBuffer> image;
    if (mOptions.still) {
        // Drawn on the first request and kept. All later samples refer to the same pixels, so a
        // consumer that wrote into one would change the others.
        if (!mStill) mStill = drawFrame(0);
        image = mStill.share();
    } else {
        image = drawFrame(mNextFrame);
    }
    const int32_t timescale = mInfo.timescale;
    const int64_t frameDuration = mOptions.frameRate.denominator;
    // The time follows the frame number even for a still pattern: at 30000/1001, frame 3 starts at
    // tick 3003.
    const MediaTime presentationTime = MediaTimeMake(mNextFrame * frameDuration, timescale);
    ++mNextFrame;
    return mSamples.makeSample(std::move(image), presentationTime, MediaTimeMake(frameDuration, timescale));
}

} // namespace Zelt::Tessel
