#pragma once
// Where the frames the unit hands out go. A sink writes each frame as it comes and makes its
// output appear only on commit; a sink destroyed without a commit leaves nothing behind.

#include "Platform/Media/SampleBuffer.h"
#include "Tools/tessel/Media/Rational.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

class InputMedia;

// What the sinks know of the stream before the first frame.
struct OutputStreamInfo {
    // The source's nominal rate and the timescale of its times.
    Rational frameRate{30, 1};
    int32_t timescale = 30;
    std::optional<int64_t> expectedFrames;
    // Width / height of one output pixel; none for square pixels.
    std::optional<Rational> pixelAspect;
    // The input file's other streams and properties, for a writer that carries them over.
    std::shared_ptr<InputMedia> media;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Throws ToolError when the frame cannot be written.
    virtual void write(Platform::SampleBuffer& sample) = 0;
    // Finishes the output and moves it into place. Throws ToolError.
    virtual void commit() = 0;
    // Makes what was written so far complete where it lies (a video file gets the rest of its
    // packets and its trailer), without moving it into place; nothing may be written after it.
    // For a run that stops midway. Throws ToolError.
    virtual void finish() {}
    // "out.mp4 (h264)", for the summary.
    virtual std::string description() const = 0;
};

// Counts frames and writes nothing: the output "null".
class NullSink final : public FrameSink {
public:
    void write(Platform::SampleBuffer&) override {}
    void commit() override {}
    std::string description() const override { return "null"; }
};

// Hands every frame to each of its sinks in turn.
class TeeSink final : public FrameSink {
public:
    explicit TeeSink(std::vector<std::unique_ptr<FrameSink>> sinks) : mSinks(std::move(sinks)) {}
    void write(Platform::SampleBuffer& sample) override {
        for (auto& sink : mSinks)
            sink->write(sample);
    }
    void commit() override {
        for (auto& sink : mSinks)
            sink->commit();
    }
    void finish() override {
        for (auto& sink : mSinks)
            sink->finish();
    }
    std::string description() const override {
        std::string text;
        for (const auto& sink : mSinks)
            text += (text.empty() ? "" : ", ") + sink->description();
        return text;
    }

private:
    std::vector<std::unique_ptr<FrameSink>> mSinks;
};

} // namespace Zelt::Tessel
