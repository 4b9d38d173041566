/*
 * Thins a run of frames into a bounded set of small BGRA thumbnails while it passes, then draws a
 * numbered grid from those still held. add() does the scaling and thinning, shownIndices() picks
 * the grid's thumbnails, and compose() and shownFrameNumbers() both rely on that pick, so the
 * numbers reported match the picture. The sink feeds decoded samples into the sheet and builds the
 * PNG on commit, so nothing is drawn while frames arrive.
 */
#include "Tools/tessel/Commands/ContactSheet.h"

#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/BgraCanvas.h"
#include "Tools/tessel/Media/Png/PngFile.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>
#include <cstring>

namespace Zelt::Tessel {

namespace {

// Pixels between cells and around the edge; half of it also separates a picture from its label.
constexpr int32_t kMargin = 6;
constexpr int32_t kLabelScale = 2;
constexpr Bgra kBackground{40, 36, 34, 255};
constexpr Bgra kLabel{230, 230, 230, 255};

// The height a label adds below a picture: the scaled glyphs plus a margin, which covers the
// kMargin / 2 gap above the digits.
int32_t labelHeight() {
    return BgraCanvas::kGlyphHeight * kLabelScale + kMargin;
}

} // namespace

ContactSheet::ContactSheet(int32_t columns, int32_t rows, int32_t thumbnailWidth)
    : mColumns(columns), mRows(rows), mThumbnailWidth(thumbnailWidth) {
    // A grid of at least one cell keeps the thinning limit in add() above zero and the column
    // division in compose() valid.
    if (columns < 1 || rows < 1 || thumbnailWidth < 8)
        throw ToolError("a contact sheet needs a column, a row and thumbnails at least 8 pixels wide");
}

void ContactSheet::add(const ImageView& frame, int64_t frameNumber) {
    // Counts the frames offered, kept or not, because the keep test depends on the position in the
    // run and not on the caller's frameNumber.
    const int64_t seen = mFramesSeen++;
    if (seen % mKeepEvery != 0) return;
    // The first kept frame fixes the height for the whole sheet, so all cells have one size even
    // if later frames differ in shape. A 1920x1080 frame at width 160 gives 1080 * 160 / 1920 =
    // 90. The product is taken in 64 bits, and a very flat frame still gets 2 rows.
    if (mThumbnailHeight == 0)
        mThumbnailHeight =
            std::max<int32_t>(2, static_cast<int32_t>(static_cast<int64_t>(frame.height) * mThumbnailWidth /
                                                      std::max(frame.width, 1)));
    // The thumbnail has pixels of its own, so the source frame need not outlive this call.
    Thumbnail thumbnail{frameNumber,
                        OwnedImage::allocate(mThumbnailWidth, mThumbnailHeight, AV_PIX_FMT_BGRA)};
    mConverter.convert(frame, thumbnail.image.view(), defaultMatrixForSize(frame.width, frame.height));
    mThumbnails.push_back(std::move(thumbnail));
    // Holding many more than the grid shows buys nothing: keep every other one from here on.
    const auto cells = static_cast<size_t>(mColumns * mRows);
    // With a 4 x 3 grid this triggers at 96 thumbnails. Frames 0, 2, ... 94 stay, 48 in all, and
    // the step becomes 2, so frame 96 is the next one kept and the spacing stays even. Dropping
    // the odd indices and doubling mKeepEvery must go together, or old and new thumbnails would be
    // spaced differently.
    if (mThumbnails.size() >= 8 * cells) {
        std::vector<Thumbnail> kept;
        for (size_t index = 0; index < mThumbnails.size(); index += 2)
            kept.push_back(std::move(mThumbnails[index]));
        mThumbnails = std::move(kept);
        mKeepEvery *= 2;
    }
}

// Spreads the cells over the held thumbnails with rounded integer division. For 90 thumbnails in
// 12 cells, cell 1 takes (89 + 5) / 11 = 8 and cell 11 takes (979 + 5) / 11 = 89. More thumbnails
// than cells means a step above 1, so no index repeats. A single cell takes index 0, which also
// avoids dividing by zero.
std::vector<size_t> ContactSheet::shownIndices() const {
    const size_t cells = static_cast<size_t>(mColumns * mRows);
    const size_t count = mThumbnails.size();
    std::vector<size_t> indices;
    if (count <= cells) {
        for (size_t index = 0; index < count; ++index)
            indices.push_back(index);
        return indices;
    }
    // The first and the last frame, and the others evenly between them.
    for (size_t cell = 0; cell < cells; ++cell)
        indices.push_back(cells == 1 ? 0 : (cell * (count - 1) + (cells - 1) / 2) / (cells - 1));
    return indices;
}

std::vector<int64_t> ContactSheet::shownFrameNumbers() const {
    std::vector<int64_t> numbers;
    for (const size_t index : shownIndices())
        numbers.push_back(mThumbnails[index].frameNumber);
    return numbers;
}

OwnedImage ContactSheet::compose() const {
    if (mThumbnails.empty()) throw NoFramesOut("no frame came out of the units for the contact sheet");
    // A cell includes its right and bottom margin; the sheet adds one more for the left and top
    // edge. Four columns of 160 pixels make 4 * 166 + 6 = 670.
    const int32_t cellWidth = mThumbnailWidth + kMargin;
    const int32_t cellHeight = mThumbnailHeight + labelHeight() + kMargin;
    const int32_t width = mColumns * cellWidth + kMargin;
    const int32_t height = mRows * cellHeight + kMargin;
    OwnedImage sheet = OwnedImage::allocate(width, height, AV_PIX_FMT_BGRA);
    const ImageView& view = sheet.view();
    BgraCanvas canvas(view.planes[0], static_cast<size_t>(view.strides[0]), width, height);
    canvas.fillRect(0, 0, width, height, kBackground);
    const std::vector<size_t> shown = shownIndices();
    for (size_t cell = 0; cell < shown.size(); ++cell) {
        const Thumbnail& thumbnail = mThumbnails[shown[cell]];
        // Cells fill row by row: with 4 columns, cell 5 lands in column 1 of row 1.
        const int32_t left = kMargin + static_cast<int32_t>(cell % static_cast<size_t>(mColumns)) * cellWidth;
        const int32_t top = kMargin + static_cast<int32_t>(cell / static_cast<size_t>(mColumns)) * cellHeight;
        const ImageView& picture = thumbnail.image.view();
        // Copies row by row because the sheet and the thumbnail have different strides; a BGRA
        // pixel takes 4 bytes.
        for (int32_t row = 0; row < picture.height; ++row)
            std::memcpy(canvas.row(top + row) + static_cast<size_t>(left) * 4,
                        picture.planes[0] +
                            static_cast<size_t>(row) * static_cast<size_t>(picture.strides[0]),
                        static_cast<size_t>(picture.width) * 4);
        canvas.drawDigits(left, top + picture.height + kMargin / 2, kLabelScale,
                          std::to_string(thumbnail.frameNumber), kLabel);
    }
    return sheet;
}

// mFiles is declared before mTemporaryPath and so is built first, which the call to mFiles.add()
// in the initialiser needs. Keep that member order.
ContactSheetSink::ContactSheetSink(const std::string& path, int32_t columns, int32_t rows,
                                   int32_t thumbnailWidth)
    : mPath(path), mTemporaryPath(mFiles.add(path)), mSheet(columns, rows, thumbnailWidth) {}

void ContactSheetSink::write(Platform::SampleBuffer& sample) {
    const SampleImage picture(sample);
    // Labels count the samples written here from 0; they are not timestamps.
    mSheet.add(picture.view(), mFrameNumber++);
}

// The order matters: mFiles.commit() runs last, so it is not reached when composing or writing the
// PNG throws.
void ContactSheetSink::commit() {
    const OwnedImage sheet = mSheet.compose();
    writePngFile(mTemporaryPath, sheet.view());
    mFiles.commit();
}

std::string ContactSheetSink::description() const {
    return mPath + " (contact sheet)";
}

} // namespace Zelt::Tessel
