// The tessel program as its users run it: inspect, render with its inputs and outputs, chains of
// units, worker mode, demo, the -v switch, the errors and the installed layout.

#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"
#include "Tools/tessel/Media/Png/PngFile.h"
#include "Tools/tessel/Media/Y4m/Y4mReader.h"
#include "tests/Support/FifoWatch.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Tools/tessel/TesselProcess.h"

#include "Platform/Composition/Composition.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace Zelt::Tessel;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Zelt::Test::runTessel;
using Zelt::Test::TemporaryFolder;
using Zelt::Test::TesselResult;

namespace fs = std::filesystem;

namespace {

// A directory iterator gives entries in no fixed order, so the names are sorted to let tests
// compare them with a literal list. Subfolders are listed too, and a folder that does not exist
// throws.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Presentation times and durations of a file's video packets, in seconds, in presentation order.
struct PacketTimes {
    // Parallel to durations: the same index in both vectors means the same packet, so they must
    // grow together.
    std::vector<double> presentation;
    std::vector<double> durations;
};

// Reads packets without decoding them. A file that cannot be opened or has no video stream gives
// empty vectors rather than an error, so callers must check the size before they index or call
// front().
PacketTimes readPacketTimes(const std::string& path) {
    PacketTimes times;
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input leaves no context behind, so this early return has nothing to
    // close.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return times;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        std::vector<std::pair<double, double>> entries;
        // A negative stream index means no video was found; testing it first keeps it from being
        // used as an index in the loop.
        while (stream >= 0 && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == stream) {
                // Packet times count ticks of the stream's own time base. With a base of 1/12800,
                // for example, a pts of 512 is 0.04 s.
                const double base = av_q2d(context->streams[stream]->time_base);
                entries.emplace_back(static_cast<double>(packet->pts) * base,
                                     static_cast<double>(packet->duration) * base);
            }
            // Runs for packets of other streams too, because each packet read holds a reference
            // that must be dropped before the next read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // Packets come in decoding order, which differs from presentation order when there are
        // B-frames. Sorting pairs keeps each duration with its own time.
        std::sort(entries.begin(), entries.end());
        for (const auto& [pts, duration] : entries) {
            times.presentation.push_back(pts);
            times.durations.push_back(duration);
        }
    }
    // Also reached when the stream info could not be read, since the context is open by then.
    avformat_close_input(&context);
    return times;
}

// The luma bytes of every frame of a video file, as the tool's own reader decodes them ('2vuy').
std::vector<std::vector<uint8_t>> lumaOfFrames(const std::string& path) {
    std::vector<std::vector<uint8_t>> frames;
    VideoFileSource source(path);
    while (auto sample = source.nextFrame()) {
        const SampleImage picture(*sample);
        const ImageView& view = picture.view();
        // Collects width * height bytes without row padding, so pictures from two files compare
        // index by index whatever their strides. In '2vuy' the bytes run Cb Y0 Cr Y1, which puts
        // the luma of pixel x at x * 2 + 1: bytes 1, 3, 5 and so on.
        std::vector<uint8_t> luma;
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x)
                luma.push_back(view.planes[0][y * view.strides[0] + x * 2 + 1]);
        frames.push_back(std::move(luma));
    }
    return frames;
}

class ToolCommands : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so files written here by one test are not
    // seen through this member by another.
    TemporaryFolder folder;
};

} // namespace

// Loads each composition in this process as well and uses its ports and protocol as the expected
// text, so a new example needs no change here.
TEST_F(ToolCommands, InspectListsTheInputsOfEveryExampleComposition) {
    const auto compositions = Zelt::Test::exampleCompositions();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(compositions.empty());
    for (const fs::path& path : compositions) {
        const TesselResult result = runTessel({"inspect", path.string()});
        ASSERT_EQ(result.exitStatus, 0) << path << "\n" << result.describe();
        EXPECT_THAT(result.output, HasSubstr("composition: " + path.string())) << path;
        std::string error;
        const auto composition = Zelt::Platform::Composition::load(path.string(), &error);
        ASSERT_NE(composition, nullptr) << error;
        for (const auto& port : composition->inputPorts())
            EXPECT_THAT(result.output, HasSubstr("  " + port.key + " ")) << path << " " << port.key;
        EXPECT_THAT(result.output,
                    HasSubstr(composition->isImageFilter() ? "protocols: image-filter" : "protocols: none"))
            << path;
        EXPECT_THAT(result.output, HasSubstr("patches:")) << path;
    }
    // Types, defaults and ranges, and the patch tree with its nesting.
    const TesselResult vignette = runTessel({"inspect", "vignette.fs"});
    // The match includes the column spacing and the newline, so nothing may follow the maximum on
    // that line.
    EXPECT_THAT(vignette.output, HasSubstr("  intensity   number  default 0.7  min 0  max 1\n"));
    const TesselResult live = runTessel({"inspect", "live-input"});
    // Nesting shows as indentation: the two patches inside the macro stand two spaces further in
    // than the macro itself.
    EXPECT_THAT(live.output,
                HasSubstr("  live (Macro)\n    camera (KorvidVideoInput)\n    adjust (ColorControls)\n"));
}

TEST_F(ToolCommands, InspectOfABrokenCompositionPrintsItsReason) {
    // Two kinds of failure: this text ends in the middle of its JSON, while the next is complete
    // JSON that names a patch class which cannot be found.
    folder.write("broken.tessel", "{\n  \"version\": 1,\n  \"inputs\": [\n");
    folder.write("unknown.tessel", R"({"version": 1, "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "x", "class": "NoSuchClass"}],
        "outputs": [{"key": "outputImage", "source": "x.outputImage"}]})");
    for (const char* name : {"broken.tessel", "unknown.tessel"}) {
        std::string reason;
        // The reason from loading the file directly becomes the expected message, so its wording
        // can change without touching this test. The tool must add only its prefix.
        ASSERT_EQ(Zelt::Platform::Composition::load(folder.file(name), &reason), nullptr);
        const TesselResult result = runTessel({"inspect", folder.file(name)});
        EXPECT_EQ(result.exitStatus, 1) << result.describe();
        EXPECT_EQ(result.output, "");
        EXPECT_THAT(result.errorLines(), ::testing::ElementsAre("tessel: " + reason)) << result.describe();
    }
}

TEST_F(ToolCommands, ErrorsAreOneLineAndLeaveNoOutput) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // A folder of its own, apart from the fixture's other files, so that the emptiness check below
    // sees only what a failed render left there.
    const fs::path out = folder.path() / "out";
    fs::create_directory(out);
    const std::string video = (out / "result.mp4").string();
    // Each row is expected to stop with exit status 1 before any output appears, so the rows can
    // share one output path. The reasons are fragments of the message, not the whole line.
    const Case cases[] = {
        {{"render", "-c", "sepia", "-i", folder.file("missing.mp4"), "-o", video},
         "missing.mp4 does not exist"},
        {{"render", "-c", "sepia", "-i", folder.file("missing.y4m"), "-o", video},
         "missing.y4m does not exist"},
        {{"render", "-c", "sepia", "--set", "warmth=1", "-o", video}, "sepia.tessel has no input \"warmth\""},
        {{"render", "-c", "sepia", "--set", "intensity=strong", "-o", video}, "intensity takes a number"},
        {{"render", "-c", "sepia", "-o", (out / "missing" / "result.mp4").string()}, "output folder"},
        {{"render", "-c", "sepia", "-o", (out / "missing" / "frame%03d.png").string()}, "output folder"},
        {{"render", "-c", "sepia", "-o", (out / "result.unknown").string()}, "cannot tell what kind of file"},
        {{"render", "-c", "sepia", "-c", "plasma", "-o", video}, "plasma.tessel is not an image filter"},
        {{"render", "-c", "plasma", "-i", "testpattern", "-o", video}, "plasma.tessel is a generator"},
        {{"render", "-c", "plasma", "--size", "8x8", "-o", video}, "--size 8x8"},
        {{"render", "-c", "plasma", "-r", "fast", "-o", video}, "-r fast"},
        {{"render", "-c", "sepia", "-t", "1:75", "-o", video}, "-t 1:75"},
        {{"render", "-c", "no-such-composition", "-o", video},
         "composition no-such-composition does not exist"},
        {{"render", "-c", out.string(), "-o", video}, "is a folder, not a composition file"},
        {{"render", "-c", "sepia", "--size", "8x8", "-o", video}, "--size 8x8"},
        {{"render", "-c", "sepia", "-i", "testpattern:8x8", "-o", video}, "give a --size"},
        {{"render", "-c", "sepia", "-i", "testpattern:fast", "-o", video}, "-i testpattern:fast"},
    };
    for (const Case& c : cases) {
        const TesselResult result = runTessel(c.arguments);
        const std::string shown = c.arguments[c.arguments.size() - 1] + " / " + c.reason;
        EXPECT_EQ(result.exitStatus, 1) << shown << "\n" << result.describe();
        // Must stop the test on failure, because the next line indexes the first error line.
        ASSERT_EQ(result.errorLines().size(), 1u) << shown << "\n" << result.describe();
        EXPECT_THAT(result.errorLines()[0], AllOf(StartsWith("tessel: "), HasSubstr(c.reason))) << shown;
        // The folder is not emptied between cases, so a file left by one case makes this fail for
        // the later ones as well.
        EXPECT_TRUE(fs::is_empty(out)) << shown;
    }
}

// Status 2 is for a command line that cannot be understood: a missing option, an unknown command,
// no command at all, or a frame count that is not a number. The test above expects 1 for requests
// that parse but cannot be carried out, and also for a bad value of -r, -t or --size.
TEST_F(ToolCommands, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"render"}, {"bogus"}, {}, {"render", "-c", "sepia", "--frames", "many"}}) {
        const TesselResult result = runTessel(arguments);
        EXPECT_EQ(result.exitStatus, 2) << result.describe();
        EXPECT_EQ(result.errorLines().size(), 1u) << result.describe();
    }
}

TEST_F(ToolCommands, ATruncatedY4mKeepsItsWholeFrames) {
    // Two whole frames, then a third cut short.
    const std::string header = "YUV4MPEG2 W32 H32 F25:1 C420jpeg\n";
    // A 4:2:0 frame has one full luma plane and two quarter-size chroma planes: 32 * 32 * 3 / 2 =
    // 1536 bytes after the marker line.
    const std::string frame = "FRAME\n" + std::string(32 * 32 * 3 / 2, '\x60');
    // The third frame keeps 100 bytes: 6 for its marker line and 94 of its 1536 picture bytes.
    folder.write("cut.y4m", header + frame + frame + frame.substr(0, 100));
    // One output of each kind, a video, numbered pictures and a Y4M, because each has to be
    // finished properly with the two whole frames.
    for (const char* output : {"result.mp4", "frame%02d.png", "result.y4m"}) {
        const std::string path = folder.file(output);
        const TesselResult result =
            runTessel({"render", "-c", "identity", "-i", folder.file("cut.y4m"), "-o", path});
        // A truncated end is only a warning, so the run still succeeds. Frames are counted from 0
        // in the message, which makes "frame 2" the third.
        ASSERT_EQ(result.exitStatus, 0) << output << "\n" << result.describe();
        EXPECT_THAT(result.errorLines(), ::testing::Contains(AllOf(StartsWith("tessel: warning: "),
                                                                   HasSubstr("frame 2 is truncated"))))
            << output;
        EXPECT_THAT(result.output, HasSubstr("frames: 2 in, 2 out")) << output;
        EXPECT_EQ(Zelt::Test::countFrames(path), 2) << output;
    }
}

// Unlike the truncated Y4M above, an unreadable picture is an error and the status is 1, yet the
// output must still be closed as a valid file with the earlier frames in it.
TEST_F(ToolCommands, AFailureMidwayKeepsTheFramesRenderedBeforeIt) {
    // A sequence of three pictures whose third is not a PNG.
    ASSERT_EQ(
        runTessel({"render", "-c", "identity", "-i", "testpattern:32x32:3", "-o", folder.file("in%d.png")})
            .exitStatus,
        0);
    // The numbering starts at 0, so this replaces the last of in0.png, in1.png and in2.png. The
    // file still exists, which makes the failure come from reading it, after two good frames.
    folder.write("in2.png", "not a picture");
    for (const char* output : {"result.mp4", "frame%02d.png", "result.y4m"}) {
        const std::string path = folder.file(output);
        const TesselResult result =
            runTessel({"render", "-c", "identity", "-i", folder.file("in%d.png"), "-o", path});
        EXPECT_EQ(result.exitStatus, 1) << output << "\n" << result.describe();
        // One line has to carry all three parts: the prefix, the picture that failed and the path
        // where the earlier frames remain.
        EXPECT_THAT(result.errorLines(),
                    ::testing::Contains(AllOf(StartsWith("tessel: "), HasSubstr("in2.png"),
                                              HasSubstr("the frames rendered before it were kept: " + path))))
            << output << "\n"
            << result.describe();
        EXPECT_EQ(Zelt::Test::countFrames(path), 2) << output;
    }
}

TEST_F(ToolCommands, RenderingAnH264FileKeepsItsFramesAndTimes) {
    // The input is made by the ffmpeg program, so without it the test is skipped rather than
    // failed.
    if (!Zelt::Test::haveFfmpegProgram()) GTEST_SKIP() << "the ffmpeg program is not installed";
    const std::string input = folder.file("in.mp4");
    ASSERT_EQ(Zelt::Test::runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 10 "
                                   "-c:v libx264 -pix_fmt yuv420p " +
                                   input),
              0);
    const std::string output = folder.file("out.mp4");
    const TesselResult result = runTessel({"render", "-c", "identity", "-i", input, "-o", output});
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    EXPECT_THAT(result.output, HasSubstr("frames: 10 in, 10 out\n"));

    const PacketTimes in = readPacketTimes(input);
    const PacketTimes out = readPacketTimes(output);
    // Checks the input's own count first; otherwise two empty lists would be equal and the loop
    // would compare nothing.
    ASSERT_EQ(in.presentation.size(), 10u);
    ASSERT_EQ(out.presentation.size(), in.presentation.size());
    for (size_t index = 0; index < in.presentation.size(); ++index) {
        EXPECT_NEAR(out.presentation[index], in.presentation[index], 1e-6) << index;
        // At 25 frames per second each frame lasts 1 / 25 = 0.04 s, the last one included.
        EXPECT_NEAR(out.durations[index], 0.04, 1e-6) << index;
    }
    // The pictures come through the identity composition as they went in (not flipped, not
    // shifted), within what two rounds of lossy coding change.
    const auto before = lumaOfFrames(input);
    const auto after = lumaOfFrames(output);
    // Both this and the size check inside the loop must stop the test, since the same indices are
    // then used on both sides.
    ASSERT_EQ(before.size(), after.size());
    for (size_t frame = 0; frame < before.size(); ++frame) {
        ASSERT_EQ(before[frame].size(), after[frame].size());
        // Sums absolute differences over the 96 * 64 = 6144 luma values of a frame, then takes the
        // mean. The limit of 4 levels therefore allows a sum below 24576. The bytes are promoted
        // to int before the subtraction, so a negative difference does not wrap.
        double difference = 0;
        for (size_t index = 0; index < before[frame].size(); ++index)
            difference += std::abs(before[frame][index] - after[frame][index]);
        EXPECT_LT(difference / static_cast<double>(before[frame].size()), 4.0) << frame;
    }
}

TEST_F(ToolCommands, ChainedUnitsRenderInOrderWithTheirOwnSettings) {
    const std::string output = folder.file("frame%d.png");
    // The intensity belongs to sepia, the second unit: given to the first (invert), it would be
    // refused. Sepia at intensity 0 leaves its input as it is, so the frame is the inverted pattern.
    const TesselResult result = runTessel({"render", "-i", "testpattern:64x36:2", "-c", "invert", "-c",
                                           "sepia", "--set", "intensity=0", "-o", output});
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    EXPECT_THAT(result.output, HasSubstr("frames: 2 in, 2 out"));
    const OwnedImage picture = readPngFile(folder.file("frame0.png"));
    const ImageView& view = picture.view();
    ASSERT_EQ(view.width, 64);
    ASSERT_EQ(view.height, 36);
    // Pixels take four bytes and c picks one of them. Every expected colour below is grey, so the
    // order of the colour channels does not matter, and the fourth channel is not checked.
    const auto channel = [&](int x, int y, int c) { return view.planes[0][y * view.strides[0] + x * 4 + c]; };
    for (int c = 0; c < 3; ++c) {
        // The white bar has level 191, not 255, so inverted it is 64, and 61 to 67 passes.
        EXPECT_NEAR(channel(1, 1, c), 255 - 191, 3) << c; // the white bar, inverted
        EXPECT_NEAR(channel(62, 1, c), 255, 3) << c;      // the black bar, inverted
        // The bottom row holds the ramp, black at x = 0 and white at x = 63; inverting swaps the
        // ends.
        EXPECT_NEAR(channel(0, 35, c), 255, 3) << c;      // the ramp's black end
        EXPECT_NEAR(channel(63, 35, c), 0, 3) << c;       // its white end
    }
    // Numbering starts at 0, so two frames are frame0 and frame1, and a frame2 would mean one too
    // many.
    EXPECT_TRUE(fs::exists(folder.file("frame1.png")));
    EXPECT_FALSE(fs::exists(folder.file("frame2.png")));
}

TEST_F(ToolCommands, WorkerModeKeepsTheTimelineWhetherOrNotItDrops) {
    struct Case {
        std::vector<std::string> extra;
        bool mayDrop;
    };
    // The queue is bounded by a number of frames or by seconds. Where dropping is allowed, how
    // many frames survive depends on the speed of the machine, so those cases check only an upper
    // limit and the timeline.
    const Case cases[] = {{{"--queue-size", "2"}, true},
                          {{"--queue-size", "2", "--no-drop"}, false},
                          {{"--queue-duration", "0.1"}, true}};
    for (const Case& c : cases) {
        const std::string output = folder.file("worker.mp4");
        // 45 frames at 30 per second last 1.5 s, the length expected of the file whatever was
        // dropped.
        std::vector<std::string> arguments{
            "render", "-c", "blur", "--set", "radius=12", "-i", "testpattern:96x54@30:45", "-o", output};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const TesselResult result = runTessel(arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const PacketTimes times = readPacketTimes(output);
        // Guards the calls to front() and back() after the loop.
        ASSERT_FALSE(times.presentation.empty());
        EXPECT_LE(times.presentation.size(), 45u);
        if (!c.mayDrop) {
            EXPECT_EQ(times.presentation.size(), 45u);
        }
        // The expected number comes from the file itself, so the tool's report has to agree with
        // what was really written.
        EXPECT_THAT(result.output,
                    HasSubstr("frames: 45 in, " + std::to_string(times.presentation.size()) + " out"));
        // Every frame that is kept sits on the input's grid and lasts until the next one: the
        // dropped time went into the frames before it, so the file lasts as long as the input.
        for (size_t index = 0; index < times.presentation.size(); ++index) {
            // Turns seconds into a frame number on the 30 per second grid: 0.1 s is frame 3. If
            // frame 4 is dropped, frame 3 must last until 5 / 30 s, so its duration is 2 / 30 s
            // instead of 1 / 30 s.
            const double frames = times.presentation[index] * 30.0;
            EXPECT_NEAR(frames, std::round(frames), 1e-6) << index;
            // The last frame has no successor; its end is compared with the input's length after
            // the loop.
            if (index + 1 < times.presentation.size()) {
                EXPECT_NEAR(times.presentation[index] + times.durations[index], times.presentation[index + 1],
                            1e-6)
                    << index;
            }
        }
        EXPECT_NEAR(times.presentation.front(), 0.0, 1e-9);
        EXPECT_NEAR(times.presentation.back() + times.durations.back(), 1.5, 1e-6);
        // The cases share one path, so without this a run that wrote nothing could be judged by
        // the file of the case before it.
        fs::remove(output);
    }
}

TEST_F(ToolCommands, DemoWritesTheContactSheetAndTheY4m) {
    const fs::path demo = folder.path() / "demo";
    // The test does not create the demo folder; the command has to do that.
    const TesselResult result = runTessel({"demo", "-o", demo.string(), "--frames", "12", "--size", "64x36"});
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    EXPECT_THAT(result.output, AllOf(HasSubstr("demo: 12 frames"), HasSubstr("frames/s")));
    EXPECT_EQ(filesIn(demo), (std::vector<std::string>{"contact-sheet.png", "demo.y4m"}));
    const OwnedImage sheet = readPngFile((demo / "contact-sheet.png").string());
    // Only lower bounds, 64 by 27 pixels, so the layout of the sheet can change without breaking
    // the test.
    EXPECT_GT(sheet.view().width, 4 * 16);
    EXPECT_GT(sheet.view().height, 3 * 9);
    Y4mReader reader((demo / "demo.y4m").string());
    EXPECT_EQ(reader.header().width, 64);
    EXPECT_EQ(reader.header().height, 36);
    // No rate was given, so this is the demo's default of 30 frames per second.
    EXPECT_EQ(reader.header().frameRate, (Rational{30, 1}));
    OwnedImage frame;
    int frames = 0;
    // Reads to the end to count real frames, using the same image for each; the header carries no
    // frame count.
    while (reader.readFrame(frame))
        ++frames;
    EXPECT_EQ(frames, 12);
    // The default folder is ./tessel-demo.
    const TesselResult here =
        runTessel({"demo", "--frames", "2", "--size", "32x18", "-q"}, {}, folder.path());
    ASSERT_EQ(here.exitStatus, 0) << here.describe();
    EXPECT_TRUE(fs::exists(folder.path() / "tessel-demo" / "demo.y4m"));
}

TEST_F(ToolCommands, DemoReplacesAnEarlierDemoOnlyWithY) {
    const fs::path demo = folder.path() / "demo";
    // Holds no overwrite option, so the first case can run it as it stands and the others append
    // theirs.
    const std::vector<std::string> run{"demo", "-q", "-o", demo.string(), "--frames", "2", "--size", "32x18"};
    ASSERT_EQ(runTessel(run).exitStatus, 0);
    // A stand-in for what the user kept of the first run.
    folder.write("demo/demo.y4m", "kept");
    struct Case {
        const char* option; // null for none
        int exitStatus;
        const char* message;
        bool kept;
    };
    // The -y case must stay last: it replaces the four-byte file that the two refusals check for.
    const Case cases[] = {
        {nullptr, 1, "already exists; add -y to replace it", true},
        {"-n", 1, "-n never replaces a file", true},
        {"-y", 0, "", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.option ? test.option : "no option");
        std::vector<std::string> arguments = run;
        if (test.option) arguments.push_back(test.option);
        const TesselResult result = runTessel(arguments);
        EXPECT_EQ(result.exitStatus, test.exitStatus) << result.describe();
        // An empty message is contained in any text, so the -y row checks nothing here.
        EXPECT_THAT(result.error, HasSubstr(test.message));
        EXPECT_EQ(fs::file_size(demo / "demo.y4m") == 4, test.kept);
        // Holds after refusals as well as after the replacement: no partial or temporary file may
        // stay beside the two results.
        EXPECT_EQ(filesIn(demo), (std::vector<std::string>{"contact-sheet.png", "demo.y4m"}));
    }
}

TEST_F(ToolCommands, VerbosityReachesTheUnitsDebugSettings) {
    // An empty preferences folder stands for a user without debug settings.
    const fs::path preferences = folder.path() / "preferences";
    fs::create_directory(preferences);
    // Points the unit at the empty folder, so debug settings of whoever runs the tests cannot
    // change the quiet run.
    const Zelt::Test::EnvironmentChanges environment{{"ZELT_PREFERENCES_DIR", preferences.string()}};
    const std::vector<std::string> run{"render", "-c", "identity", "-i", "testpattern:32x32:2", "-q"};
    const TesselResult quiet = runTessel(run, environment);
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.describe();
    EXPECT_THAT(quiet.error, ::testing::Not(HasSubstr("processing on graph thread")));
    // The switch goes before the command name, so it is put in front of the same arguments. These
    // still include -q, which must not silence the units' debug output.
    std::vector<std::string> verbose{"-v", "1"};
    verbose.insert(verbose.end(), run.begin(), run.end());
    const TesselResult loud = runTessel(verbose, environment);
    ASSERT_EQ(loud.exitStatus, 0) << loud.describe();
    EXPECT_THAT(loud.error, AllOf(HasSubstr("processing on graph thread"), HasSubstr("tessel: unit bundle "),
                                  HasSubstr("unitType         'vfxe'")));
    // The private folder is gone afterwards, and the user's folder was not touched.
    EXPECT_TRUE(fs::is_empty(preferences));
}

// A pass target sized by the frame loads, and then every frame is too large for it: the unit
// drops them all, and the reason must still reach the person running the command.
TEST_F(ToolCommands, FramesThatNeverRenderSayWhyInTheUnitsLogAndInTheMessage) {
    // For a 32x32 frame the first pass asks for 64000 by 64000, which is 4,096,000,000 pixels and
    // far above the 1073741824 named in the message. The size depends on the frame, so it is known
    // only once a frame arrives, and loading succeeds.
    folder.write("grow.fs", R"(/*{
  "ISFVSN": "2",
  "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
  "PASSES": [{"TARGET": "big", "FLOAT": true, "WIDTH": "$WIDTH*2000.0", "HEIGHT": "$HEIGHT*2000.0"}, {}]
}*/
void main() {
  if (PASSINDEX == 0) gl_FragColor = IMG_THIS_NORM_PIXEL(inputImage);
  else gl_FragColor = IMG_THIS_NORM_PIXEL(big);
})");
    const std::string shader = folder.file("grow.fs");
    // The message counts passes from 1, while the shader's PASSINDEX starts at 0.
    const auto reason = AllOf(HasSubstr("pass 1 (target 'big')"), HasSubstr("at most 1073741824"));
    const fs::path preferences = folder.path() / "preferences";
    fs::create_directory(preferences);
    const Zelt::Test::EnvironmentChanges environment{{"ZELT_PREFERENCES_DIR", preferences.string()}};
    const std::string input = "testpattern:32x32:3";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Rendering nothing is an error only when an output file was asked for; without one it is
        // a warning and the status is 0.
        int exitStatus;
        const char* message;
    } cases[] = {
        {"a file output",
         {"render", "-c", shader, "-i", input, "-o", folder.file("out.y4m")},
         1,
         "tessel: no frame came out of the units"},
        {"no output", {"render", "-c", shader, "-i", input}, 0, "tessel: warning: no frame came out"},
        {"the unit's log", {"-v", "1", "render", "-c", shader, "-i", input, "-q"}, 0, "frames are dropped: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TesselResult result = runTessel(c.arguments, environment);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.describe();
        const std::vector<std::string> lines = result.errorLines();
        // Finds the first line with the message, so that the reason is then required on that same
        // line and not just somewhere in the error output.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
            return text.find(c.message) != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << result.describe();
        EXPECT_THAT(*line, reason);
    }
    // The failed render must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(folder.file("out.y4m")));
}

TEST_F(ToolCommands, AFifoInThePlaceOfAFileIsRefusedWithoutWaiting) {
    // An imported image that is a FIFO: inspect and render refuse the composition at once.
    folder.write("import.fs", "/*{\"ISFVSN\": \"2\", \"INPUTS\": [{\"NAME\": \"inputImage\", \"TYPE\": "
                              "\"image\"}], \"IMPORTED\": {\"pic\": {\"PATH\": \"pic.png\"}}}*/\n"
                              "void main() { gl_FragColor = IMG_THIS_PIXEL(pic); }\n");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"inspect", folder.file("import.fs")},
          std::vector<std::string>{"render", "-c", folder.file("import.fs"), "-i", "testpattern:32x32:1",
                                   "-q"}}) {
        SCOPED_TRACE(arguments[0]);
        // Opening a FIFO for reading normally blocks until someone opens it for writing. The watch
        // is set up before the program starts and tells afterwards whether a reader was stuck
        // there.
        Zelt::Test::FifoWatch fifo(folder.path() / "pic.png");
        const TesselResult result = runTessel(arguments);
        EXPECT_FALSE(fifo.readerWaited()) << "tessel waited in open() for a writer of the FIFO";
        EXPECT_EQ(result.exitStatus, 1) << result.describe();
        EXPECT_THAT(result.error, HasSubstr("is a FIFO, not a regular file")) << result.describe();
        // Both rounds use the same path, so the FIFO has to go before the next round sets up its
        // own.
        fs::remove(folder.path() / "pic.png");
    }

    // A preferences file that is a FIFO counts as none: the run goes on without debug output.
    const fs::path preferences = folder.path() / "preferences";
    fs::create_directory(preferences);
    // Here the FIFO takes the place of the unit's preferences file. Unlike the imported picture it
    // is optional, so the run must succeed instead of being refused.
    Zelt::Test::FifoWatch fifo(preferences / "zelt.unit.json");
    const TesselResult result = runTessel({"render", "-c", "identity", "-i", "testpattern:32x32:2", "-q"},
                                          {{"ZELT_PREFERENCES_DIR", preferences.string()}});
    EXPECT_FALSE(fifo.readerWaited()) << "the unit waited in open() for a writer of the FIFO";
    EXPECT_EQ(result.exitStatus, 0) << result.describe();
}

// Installs the build into a temporary prefix and runs the program from there, checking that it
// finds its compositions and its unit bundle in that prefix.
TEST_F(ToolCommands, TheInstalledProgramFindsItsBundleAndCompositions) {
    const fs::path prefix = folder.path() / "prefix";
    // The paths are quoted because the command goes through a shell. Only the normal output is
    // discarded, so errors of the install step stay visible.
    ASSERT_EQ(Zelt::Test::runShell("\"" + std::string(ZELT_CMAKE_COMMAND) + "\" --install \"" +
                                   std::string(ZELT_BINARY_DIR) + "\" --prefix \"" + prefix.string() +
                                   "\" > /dev/null"),
              0);
    const std::string program = (prefix / "bin" / "tessel").string();
    // Neither variable gets a value, so the paths checked below have to come from the installed
    // program and not from the test environment.
    const Zelt::Test::EnvironmentChanges environment{{"ZELT_UNIT_PATH", std::nullopt},
                                                     {"ZELT_COMPOSITION_PATH", std::nullopt}};
    const TesselResult inspect = runTessel({"inspect", "sepia"}, environment, {}, program);
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.describe();
    EXPECT_THAT(
        inspect.output,
        HasSubstr("composition: " + (prefix / "share" / "zelt" / "compositions" / "sepia.tessel").string()));
    // The bundle's path is printed only in verbose output, hence -v. No output file is needed, as
    // loading the unit is enough.
    const TesselResult render = runTessel(
        {"-v", "1", "render", "-c", "sepia", "-i", "testpattern:32x32:2", "-q"}, environment, {}, program);
    ASSERT_EQ(render.exitStatus, 0) << render.describe();
    EXPECT_THAT(render.error,
                HasSubstr("tessel: unit bundle " +
                          (prefix / "lib" / "zelt" / "units" / "ZeltUnitTesselPatch.so").string()));
}

TEST_F(ToolCommands, AProgramWithoutItsToolModuleSaysSoAndFails) {
    const fs::path bin = folder.path() / "alone" / "bin";
    fs::create_directories(bin);
    // Copies the executable alone, so the folder it runs from lacks the module it needs. The path
    // is resolved through symbolic links first, which throws if the program was not built.
    fs::copy_file(fs::canonical(ZELT_TESSEL_PATH), bin / "tessel");
    // Even --version needs the module: the executable by itself can only report that loading
    // failed, naming the module, and exit with 1.
    const TesselResult result = runTessel({"--version"}, {}, {}, (bin / "tessel").string());
    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_THAT(result.error, HasSubstr("tessel: cannot load the tool: "));
    EXPECT_THAT(result.error, HasSubstr("tessel-tool.so"));
}
