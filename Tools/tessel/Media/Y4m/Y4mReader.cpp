/*
 * Pulls a YUV4MPEG2 stream strictly forward through one C FILE, with no seeking, so a pipe serves
 * as well as a file. The constructor consumes the header line, which fixes size and chroma layout
 * for every later frame; each readFrame call then consumes one frame line and three planes.
 * Nothing resynchronises after an exception: the position may be inside a frame, and reading on
 * would take picture bytes for a frame line.
 */
#include "Tools/tessel/Media/Y4m/Y4mReader.h"

#include "Tools/tessel/ToolError.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Zelt::Tessel {

namespace {

// Input without newlines, such as a binary file, is refused at this length instead of being
// collected whole.
constexpr size_t kLongestLine = 4096;
constexpr std::string_view kFrameMagic = "FRAME";

} // namespace

Y4mReader::Y4mReader(const std::string& path) : mName(path == "-" ? "standard input" : path) {
    if (path == "-") {
        mFile = stdin;
    } else {
        mFile = std::fopen(path.c_str(), "rb");
        if (!mFile) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
        mOwnsFile = true;
    }
    // The destructor does not run for a constructor that throws, so an opened file has to be
    // closed here.
    try {
        const auto line = readLine("stream header");
        if (!line) throw ToolError(mName + " is empty");
        std::string error;
        const auto header = parseY4mHeader(*line, &error);
        if (!header) throw ToolError(mName + ": " + error);
        mHeader = *header;
        struct stat status {};
        if (mOwnsFile && fstat(fileno(mFile), &status) == 0 && S_ISREG(status.st_mode)) {
            const auto headerBytes = static_cast<int64_t>(line->size() + 1);
            // The 1 is the newline. A 640x480 4:2:0 stream takes 460800 + 6 bytes a frame; the
            // division below drops a cut last frame.
            const auto frameBytes = static_cast<int64_t>(y4mFrameBytes(mHeader) + kFrameMagic.size() + 1);
            mFrameCountEstimate = (static_cast<int64_t>(status.st_size) - headerBytes) / frameBytes;
        }
    } catch (...) {
        if (mOwnsFile) std::fclose(mFile);
        throw;
    }
}

Y4mReader::~Y4mReader() {
    if (mOwnsFile) std::fclose(mFile);
}

std::optional<std::string> Y4mReader::readLine(const char* what) {
    std::string line;
    for (;;) {
        const int c = std::fgetc(mFile);
        if (c == EOF) {
            if (std::ferror(mFile)) throw ToolError("cannot read " + mName + ": " + std::strerror(errno));
            // End of input is a clean end only before a line's first byte.
            if (line.empty()) return std::nullopt;
            throw ToolError(mName + ": the " + std::string(what) + " ends without a newline");
        }
        if (c == '\n') return line;
        if (line.size() == kLongestLine)
            throw ToolError(mName + ": the " + std::string(what) + " is too long");
        line.push_back(static_cast<char>(c));
    }
}

bool Y4mReader::readFrame(OwnedImage& frame) {
    const std::string what = "line of frame " + std::to_string(mFramesRead);
    const auto line = readLine(what.c_str());
    if (!line) return false;
    // "FRAME" alone or followed by a space and parameters passes; "FRAMES" does not.
    if (!line->starts_with(kFrameMagic) ||
        (line->size() > kFrameMagic.size() && (*line)[kFrameMagic.size()] != ' '))
        throw ToolError(mName + ": frame " + std::to_string(mFramesRead) + " does not start with FRAME");
    const AVPixelFormat format = y4mPixelFormat(mHeader.chroma);
    // A caller that passes the same image each time gets it overwritten, not reallocated.
    if (frame.empty() || frame.view().width != mHeader.width || frame.view().height != mHeader.height ||
        frame.view().format != format)
        frame = OwnedImage::allocate(mHeader.width, mHeader.height, format);
    const ImageView& view = frame.view();
    for (int plane = 0; plane < 3; ++plane) {
        const bool chroma = plane > 0;
        size_t width = static_cast<size_t>(mHeader.width);
        size_t height = static_cast<size_t>(mHeader.height);
        // Odd sizes round up: a 5x3 picture in 4:2:0 has 3x2 chroma planes.
        if (chroma && mHeader.chroma != Y4mChroma::C444) width = (width + 1) / 2;
        if (chroma && mHeader.chroma == Y4mChroma::C420) height = (height + 1) / 2;
        for (size_t row = 0; row < height; ++row) {
            uint8_t* destination = view.planes[static_cast<size_t>(plane)] +
                                   row * static_cast<size_t>(view.strides[static_cast<size_t>(plane)]);
            if (std::fread(destination, 1, width, mFile) != width) {
                if (std::ferror(mFile)) throw ToolError("cannot read " + mName + ": " + std::strerror(errno));
                throw Y4mTruncated(mName + ": frame " + std::to_string(mFramesRead) + " is truncated");
            }
        }
    }
    // Counted only once all three planes are in, so after Y4mTruncated framesRead() is the number
    // of whole frames.
    ++mFramesRead;
    return true;
}

} // namespace Zelt::Tessel
