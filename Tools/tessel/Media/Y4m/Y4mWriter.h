#pragma once
// Writes a YUV4MPEG2 stream: the header once, then each planar picture as one frame. The file is
// the caller's; the writer only appends to it.

#include "Tools/tessel/Media/ImageView.h"
#include "Tools/tessel/Media/Y4m/Y4mHeader.h"

#include <cstdio>
#include <string>

namespace Zelt::Tessel {

class Y4mWriter {
public:
    // Writes the header at once; `name` is for messages. Throws ToolError when writing fails.
    Y4mWriter(FILE* file, std::string name, const Y4mHeader& header);

    const Y4mHeader& header() const noexcept { return mHeader; }
    // The picture must have the header's size and planar format. Throws ToolError otherwise and
    // when writing fails.
    void writeFrame(const ImageView& frame);
    int64_t framesWritten() const noexcept { return mFramesWritten; }

private:
    void write(const void* bytes, size_t count);

    FILE* mFile;
    std::string mName;
    Y4mHeader mHeader;
    int64_t mFramesWritten = 0;
};

} // namespace Zelt::Tessel
