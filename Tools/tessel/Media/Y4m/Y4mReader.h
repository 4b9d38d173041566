#pragma once
// Reads the frames of a YUV4MPEG2 stream from a file or from standard input, one planar picture
// (yuv420p, yuv422p or yuv444p) per frame.

#include "Tools/tessel/Media/ImageView.h"
#include "Tools/tessel/Media/Y4m/Y4mHeader.h"
#include "Tools/tessel/ToolError.h"

#include <cstdio>
#include <optional>
#include <string>

namespace Zelt::Tessel {

// A stream that ends inside a frame: the frames before it are whole.
class Y4mTruncated : public ToolError {
public:
    using ToolError::ToolError;
};

class Y4mReader {
public:
    // "-" reads standard input. Reads the stream header; throws ToolError for a missing file or a
    // stream that does not start with a valid header.
    explicit Y4mReader(const std::string& path);
    ~Y4mReader();
    Y4mReader(const Y4mReader&) = delete;
    Y4mReader& operator=(const Y4mReader&) = delete;

    const Y4mHeader& header() const noexcept { return mHeader; }
    // Fills `frame` (allocated on first use for the stream's size) with the next frame; false at
    // the end of the stream. Throws Y4mTruncated for a frame cut short, ToolError for a malformed
    // frame line or a read error.
    bool readFrame(OwnedImage& frame);
    int64_t framesRead() const noexcept { return mFramesRead; }
    // The number of frames a regular file holds when every frame line is a plain "FRAME".
    std::optional<int64_t> frameCountEstimate() const noexcept { return mFrameCountEstimate; }

private:
    // The next line without its newline; none at the end of the stream. Lines are at most
    // kLongestLine bytes long.
    std::optional<std::string> readLine(const char* what);

    std::string mName;
    FILE* mFile = nullptr;
    bool mOwnsFile = false;
    Y4mHeader mHeader;
    int64_t mFramesRead = 0;
    std::optional<int64_t> mFrameCountEstimate;
};

} // namespace Zelt::Tessel
