/*
 * Appends a Y4M stream to an open FILE. The constructor emits the header, so a writer that exists
 * has its header handed to stdio, and writeFrame may follow at once. All output goes through
 * write, which turns a short write into a ToolError; bytes may still sit in the stdio buffer, so
 * the file's owner must check the flush or close.
 */
#include "Tools/tessel/Media/Y4m/Y4mWriter.h"

#include "Tools/tessel/ToolError.h"

#include <cerrno>
#include <cstring>

namespace Zelt::Tessel {

Y4mWriter::Y4mWriter(FILE* file, std::string name, const Y4mHeader& header)
    : mFile(file), mName(std::move(name)), mHeader(header) {
    const std::string line = formatY4mHeader(header);
    write(line.data(), line.size());
}

void Y4mWriter::write(const void* bytes, size_t count) {
    if (std::fwrite(bytes, 1, count, mFile) != count)
        throw ToolError("cannot write " + mName + ": " + std::strerror(errno));
}

void Y4mWriter::writeFrame(const ImageView& frame) {
    // Checked before the frame line goes out, so a mismatched picture leaves the stream intact.
    if (frame.width != mHeader.width || frame.height != mHeader.height ||
        frame.format != y4mPixelFormat(mHeader.chroma))
        throw ToolError("a frame of " + mName + " does not match the stream's size or chroma layout");
    static constexpr char kFrameLine[] = "FRAME\n";
    // Leaves out the terminating null character.
    write(kFrameLine, sizeof kFrameLine - 1);
    for (size_t plane = 0; plane < 3; ++plane) {
        size_t width = static_cast<size_t>(mHeader.width);
        size_t height = static_cast<size_t>(mHeader.height);
        if (plane > 0 && mHeader.chroma != Y4mChroma::C444) width = (width + 1) / 2;
        if (plane > 0 && mHeader.chroma == Y4mChroma::C420) height = (height + 1) / 2;
        for (size_t row = 0; row < height; ++row)
            write(frame.planes[plane] + row * static_cast<size_t>(frame.strides[plane]), width);
    }
    ++mFramesWritten;
}

} // namespace Zelt::Tessel
