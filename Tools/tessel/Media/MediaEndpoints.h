#pragma once
// Turns the -i and -o arguments into a source and a sink. Inputs: "testpattern[...]", PNG files
// and numbered sequences (.png), YUV4MPEG2 (.y4m, or "-" for standard input) and any video file
// or numbered image sequence (frame%04d.jpg) FFmpeg reads. Outputs: "null", PNG (.png, numbered with %d),
// YUV4MPEG2 (.y4m, or "-" for standard output), JPEG (.jpg/.jpeg, numbered with %d) and video files by their
// extension.

#include "Tools/tessel/Media/Ffmpeg/Demux/FileDemuxer.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/VideoEncoding.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Media/Y4m/Y4mHeader.h"

#include <memory>
#include <optional>
#include <string>

namespace Zelt::Tessel {

struct InputOptions {
    // The rate of PNG inputs and numbered image sequences, which carry none.
    Rational pictureRate{30, 1};
    // Start, duration, audio and corruption handling of video files.
    FileReadOptions file;
};

struct OutputOptions {
    Y4mChroma chroma = Y4mChroma::C420;
    // The encoding of video files and JPEG images.
    VideoEncoding encoding;
};

// Throws ToolError for a missing file or one that cannot be read.
std::unique_ptr<FrameSource> openFrameSource(const std::string& input, const InputOptions& options);
// Throws ToolError for a missing output folder or a name no writer takes.
std::unique_ptr<FrameSink> openFrameSink(const std::string& output, const OutputOptions& options,
                                         const OutputStreamInfo& stream);

} // namespace Zelt::Tessel
