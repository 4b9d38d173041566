#pragma once
// A contact sheet: thumbnails of frames spread evenly over a run, laid out in a grid on a dark
// background, each labelled with its frame number. Thumbnails are made as the frames pass; the
// sheet keeps a bounded number of them by thinning the ones it holds when it has too many, and
// picks the grid's frames from those at the end.

#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <vector>

namespace Zelt::Tessel {

class ContactSheet {
public:
    // Throws ToolError for fewer than one column or row, or a thumbnail width below 8.
    ContactSheet(int32_t columns, int32_t rows, int32_t thumbnailWidth);

    // Keeps a thumbnail of the frame when it may be among those shown.
    void add(const ImageView& frame, int64_t frameNumber);
    // The sheet in BGRA; empty cells stay background. Throws ToolError when no frame was added.
    OwnedImage compose() const;
    size_t thumbnailCount() const noexcept { return mThumbnails.size(); }
    // The frame numbers compose() shows, in order.
    std::vector<int64_t> shownFrameNumbers() const;

private:
    struct Thumbnail {
        int64_t frameNumber;
        OwnedImage image;
    };
    std::vector<size_t> shownIndices() const;

    int32_t mColumns;
    int32_t mRows;
    int32_t mThumbnailWidth;
    int32_t mThumbnailHeight = 0;
    int64_t mKeepEvery = 1;
    int64_t mFramesSeen = 0;
    std::vector<Thumbnail> mThumbnails;
    PixelConverter mConverter;
};

// Collects the frames into a contact sheet and writes it as a PNG file on commit.
class ContactSheetSink final : public FrameSink {
public:
    ContactSheetSink(const std::string& path, int32_t columns, int32_t rows, int32_t thumbnailWidth);
    void write(Platform::SampleBuffer& sample) override;
    void commit() override;
    std::string description() const override;

private:
    std::string mPath;
    OutputFiles mFiles;
    std::string mTemporaryPath;
    ContactSheet mSheet;
    int64_t mFrameNumber = 0;
};

} // namespace Zelt::Tessel
