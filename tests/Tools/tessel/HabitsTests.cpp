// The tool's manners as a person meets them: existing files and the input are never overwritten
// unasked, Ctrl-C keeps what was rendered, the progress line is for terminals only, the summary
// speaks of frames and time, -q prints errors only, generators are sources, and --realtime feeds
// at the input's own pace.

#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Png/PngFile.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Tools/tessel/TesselProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

using namespace Zelt::Tessel;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Zelt::Test::countFrames;
using Zelt::Test::runTessel;
using Zelt::Test::TemporaryFolder;
using Zelt::Test::TesselResult;

namespace fs = std::filesystem;

namespace {

// The numbers of the summary's frames line: in, out and dropped.
struct FrameCounts {
    int64_t in = -1;
    int64_t out = -1;
    int64_t dropped = 0;
};

FrameCounts frameCounts(const std::string& summary) {
    FrameCounts counts;
    std::smatch match;
    if (std::regex_search(summary, match, std::regex(R"(frames: (\d+) in, (\d+) out(, (\d+) dropped)?)"))) {
        counts.in = std::stoll(match[1]);
        counts.out = std::stoll(match[2]);
        if (match[4].matched) counts.dropped = std::stoll(match[4]);
    }
    return counts;
}

class Habits : public ::testing::Test {
protected:
    TemporaryFolder folder;

    // A small PNG of the test pattern under `name`, as an input.
    std::string makePicture(const std::string& name) {
        const std::string path = folder.file(name);
        const TesselResult made =
            runTessel({"render", "-c", "identity", "-i", "testpattern:32x32:1", "-o", path});
        EXPECT_EQ(made.exitStatus, 0) << made.describe();
        return path;
    }
};

} // namespace

TEST_F(Habits, AnExistingOutputIsReplacedOnlyWithY) {
    folder.write("taken.y4m", "old");
    folder.write("seq003.png", "old");
    struct Case {
        std::vector<std::string> extra;
        std::string output;
        int exitStatus;
        const char* message;  // in the error line, or null for success
        const char* existing; // the file already there, which a refusal leaves as it was
    };
    const Case cases[] = {
        {{}, "taken.y4m", 1, "taken.y4m already exists; add -y to replace it", "taken.y4m"},
        {{"-n"}, "taken.y4m", 1, "taken.y4m already exists, and -n never replaces a file", "taken.y4m"},
        {{"-y"}, "taken.y4m", 0, nullptr, nullptr},
        // A numbered output is refused for any of its numbers that exists.
        {{}, "seq%03d.png", 1, "seq003.png already exists; add -y to replace it", "seq003.png"},
        {{"-y"}, "seq%03d.png", 0, nullptr, nullptr},
        {{}, "fresh.y4m", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{
            "render", "-c", "identity", "-i", "testpattern:32x32:4", "-o", folder.file(c.output)};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const TesselResult result = runTessel(arguments);
        const std::string shown = c.output + (c.extra.empty() ? "" : " " + c.extra.front());
        ASSERT_EQ(result.exitStatus, c.exitStatus) << shown << "\n" << result.describe();
        if (c.existing) {
            std::ifstream kept(folder.file(c.existing));
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old") << shown;
        }
        if (c.message) {
            EXPECT_THAT(result.errorLines(),
                        ::testing::ElementsAre(AllOf(HasSubstr("tessel: "), HasSubstr(c.message))))
                << shown;
        } else {
            EXPECT_EQ(countFrames(folder.file(c.output)), 4) << shown;
        }
    }
    EXPECT_THAT(runTessel({"render", "-c", "identity", "-y", "-n", "-o", folder.file("x.y4m")}).exitStatus,
                2);
}

TEST_F(Habits, TheInputIsNeverTheOutputThroughAnyPath) {
    const std::string input = makePicture("in.png");
    const auto size = fs::file_size(input);
    fs::create_symlink("in.png", folder.path() / "link.png");
    fs::create_hard_link(input, folder.path() / "hard.png");
    fs::create_directory(folder.path() / "sub");
    const std::vector<std::string> outputs{input, folder.file("link.png"), folder.file("hard.png"),
                                           (folder.path() / "sub" / ".." / "in.png").string()};
    for (const std::string& output : outputs) {
        for (const char* allow : {"-n", "-y"}) {
            const TesselResult result =
                runTessel({"render", "-c", "identity", "-i", input, "-o", output, allow});
            EXPECT_EQ(result.exitStatus, 1) << output << " " << allow << "\n" << result.describe();
            EXPECT_THAT(result.error, AllOf(HasSubstr("is the input"), HasSubstr("another name"))) << output;
        }
    }
    // The same through the link on the input side.
    const TesselResult linked =
        runTessel({"render", "-c", "identity", "-i", folder.file("link.png"), "-o", input, "-y"});
    EXPECT_EQ(linked.exitStatus, 1) << linked.describe();
    EXPECT_EQ(fs::file_size(input), size);
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link.png"));
}

TEST_F(Habits, CtrlCMidwayLeavesAPlayableOutputOfTheFramesRendered) {
    for (const char* name : {"out.mp4", "out.y4m", "out%03d.png"}) {
        const fs::path run = folder.path() / (std::string("run-") + name[4]);
        fs::create_directory(run);
        const std::string output = (run / name).string();
        // Fed at 25 frames a second, so the run lasts until it is stopped.
        Zelt::Test::TesselChild child(
            {"render", "-c", "identity", "-i", "testpattern:64x36@25:100000", "--realtime", "-o", output});
        // Frames are being written once the temporary output exists.
        ASSERT_TRUE(Zelt::Test::waitForFileContaining(run, ".partial-", 30.0)) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.sendSignal(SIGINT);
        const TesselResult result = child.wait();
        ASSERT_EQ(result.exitStatus, 130) << name << "\n" << result.describe();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(result.error, match,
                                      std::regex("interrupted; kept what was rendered: .*\\((.*, )?(\\d+) "
                                                 "(frames|PNG files)\\)")))
            << name << "\n"
            << result.describe();
        const int64_t kept = std::stoll(match[2]);
        EXPECT_GE(kept, 1) << name;
        EXPECT_EQ(countFrames(output), kept) << name;
        EXPECT_THAT(result.output, HasSubstr("frames: ")) << name;
        // Nothing temporary is left behind.
        for (const auto& entry : fs::directory_iterator(run))
            EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".partial-"))) << name;
    }
}

TEST_F(Habits, ASecondCtrlCEndsTheRunAtOnceAndLeavesNoTemporaryFile) {
    for (const char* name : {"out.mp4", "out%03d.png"}) {
        const fs::path run = folder.path() / (std::string("twice-") + name[4]);
        fs::create_directory(run);
        // At full speed, so that the encoder holds frames back and there are files to move.
        Zelt::Test::TesselChild child({"render", "-c", "identity", "-i", "testpattern:1280x720@25:100000",
                                       "-o", (run / name).string()});
        ASSERT_TRUE(Zelt::Test::waitForFileContaining(run, ".partial-", 30.0)) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The second comes while the output is finished after the first.
        child.sendSignal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        child.sendSignal(SIGINT);
        const TesselResult result = child.wait();
        EXPECT_EQ(result.exitStatus, 130) << name << "\n" << result.describe();
        for (const auto& entry : fs::directory_iterator(run))
            EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".partial-"))) << name;
    }
}

TEST_F(Habits, TheProgressLineIsDrawnOnATerminalOnly) {
    const std::vector<std::string> run{"render", "-c", "identity", "-i", "testpattern:64x36:5", "-o", "null"};
    const TesselResult terminal = Zelt::Test::runTesselOnTerminal(run);
    ASSERT_EQ(terminal.exitStatus, 0) << terminal.describe();
    EXPECT_THAT(terminal.error, AllOf(HasSubstr("\rframe="), HasSubstr(" fps="), HasSubstr(" time=00:00:"),
                                      HasSubstr(" speed="), HasSubstr(" ETA ")));
    const TesselResult piped = runTessel(run);
    ASSERT_EQ(piped.exitStatus, 0) << piped.describe();
    EXPECT_THAT(piped.error, Not(HasSubstr("frame=")));
    EXPECT_THAT(piped.output, HasSubstr("frames: 5 in, 5 out"));
    std::vector<std::string> quiet = run;
    quiet.push_back("-q");
    const TesselResult silent = Zelt::Test::runTesselOnTerminal(quiet);
    ASSERT_EQ(silent.exitStatus, 0) << silent.describe();
    EXPECT_EQ(silent.error, "");
    EXPECT_EQ(silent.output, "");
}

TEST_F(Habits, QuietPrintsErrorsOnly) {
    const std::string header = "YUV4MPEG2 W32 H32 F25:1 C420jpeg\n";
    const std::string frame = "FRAME\n" + std::string(32 * 32 * 3 / 2, '\x60');
    folder.write("cut.y4m", header + frame + frame.substr(0, 10));
    // A unit (whose renderer would announce the software rasterizer) and a truncated input (a
    // warning): nothing is printed.
    const TesselResult quiet = runTessel(
        {"render", "-q", "-c", "sepia", "-i", folder.file("cut.y4m"), "-o", folder.file("out.y4m")});
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.describe();
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(quiet.error, "");
    EXPECT_EQ(countFrames(folder.file("out.y4m")), 1);
    // Errors still are.
    const TesselResult refused = runTessel(
        {"render", "-q", "-c", "sepia", "-i", folder.file("cut.y4m"), "-o", folder.file("out.y4m")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_THAT(refused.errorLines(), ::testing::ElementsAre(HasSubstr("already exists")));
}

TEST_F(Habits, TheSummarySpeaksOfFramesAndTimeAndTheUnitsFiguresOnRequest) {
    // The blur at 1000 frames a second is slower than real time: the worker drops.
    const std::vector<std::string> run{
        "render",       "-c",  "blur",       "--set", "radius=12",
        "--queue-size", "1",   "--realtime", "-i",    "testpattern:320x180@1000:40",
        "-o",           "null"};
    const TesselResult plain = runTessel(run);
    ASSERT_EQ(plain.exitStatus, 0) << plain.describe();
    const FrameCounts counts = frameCounts(plain.output);
    EXPECT_EQ(counts.in, 40) << plain.output;
    EXPECT_GT(counts.dropped, 0) << plain.output;
    EXPECT_EQ(counts.in, counts.out + counts.dropped);
    EXPECT_THAT(plain.output, AllOf(HasSubstr("longer in their place"), HasSubstr("s of video"),
                                    HasSubstr("frames/s, speed ")));
    for (const char* unitWord : {"discontinuities", "watermark", "monitor data"})
        EXPECT_THAT(plain.output, Not(HasSubstr(unitWord)));
    std::vector<std::string> verbose{"-v", "1"};
    verbose.insert(verbose.end(), run.begin(), run.end());
    const TesselResult detailed = runTessel(verbose);
    ASSERT_EQ(detailed.exitStatus, 0) << detailed.describe();
    EXPECT_THAT(detailed.output, AllOf(HasSubstr("discontinuities: "), HasSubstr("watermark notifications: "),
                                       HasSubstr("render interval (monitor data):")));
}

TEST_F(Habits, RealtimeFeedingDropsOnlyWhenTheCompositionIsSlowerThanRealTime) {
    struct Case {
        std::vector<std::string> composition;
        const char* queueSize;
        const char* input;
        bool drops;
    };
    // A tiny identity frame takes far less than the 100 ms between frames at 10 per second (and
    // with 16 frames of queue the worker may fall behind by 1.6 s on a busy machine before it
    // drops); a 320x180 blur takes far more than the 1 ms between frames at 1000 per second.
    const Case cases[] = {{{"-c", "identity"}, "16", "testpattern:64x36@10:8", false},
                          {{"-c", "blur", "--set", "radius=12"}, "3", "testpattern:320x180@1000:40", true}};
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"render", "--queue-size", c.queueSize, "-re",
                                           "-i",     c.input,        "-o",        "null"};
        arguments.insert(arguments.begin() + 1, c.composition.begin(), c.composition.end());
        const TesselResult result = runTessel(arguments);
        ASSERT_EQ(result.exitStatus, 0) << c.input << "\n" << result.describe();
        const FrameCounts counts = frameCounts(result.output);
        EXPECT_EQ(counts.in, std::stoll(std::string(c.input).substr(std::string(c.input).rfind(':') + 1)));
        if (c.drops) {
            EXPECT_GT(counts.dropped, 0) << result.output;
        } else {
            EXPECT_EQ(counts.dropped, 0) << result.output;
            EXPECT_EQ(counts.out, counts.in) << result.output;
        }
    }
}

TEST_F(Habits, AGeneratorIsASourceRenderedAtItsTimeInSeconds) {
    // The same moment at two rates is the same picture; later moments differ.
    struct Run {
        const char* rate;
        const char* duration;
        const char* name;
        int64_t frames;
    };
    const Run runs[] = {{"25", "0.24", "a%d.png", 6}, {"50", "0.22", "b%d.png", 11}};
    for (const Run& run : runs) {
        const TesselResult result = runTessel({"render", "-c", "plasma", "--size", "48x32", "-r", run.rate,
                                               "-t", run.duration, "-o", folder.file(run.name)});
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        EXPECT_THAT(result.output, HasSubstr("frames: " + std::to_string(run.frames) + " in")) << run.rate;
        EXPECT_EQ(countFrames(folder.file(run.name)), run.frames) << run.rate;
    }
    const auto bytes = [&](const std::string& name) {
        const OwnedImage picture = readPngFile(folder.file(name));
        const ImageView& view = picture.view();
        EXPECT_EQ(view.width, 48);
        EXPECT_EQ(view.height, 32);
        std::vector<uint8_t> pixels;
        for (int y = 0; y < view.height; ++y)
            pixels.insert(pixels.end(), view.planes[0] + y * view.strides[0],
                          view.planes[0] + y * view.strides[0] + view.width * 4);
        return pixels;
    };
    EXPECT_EQ(bytes("a5.png"), bytes("b10.png"));
    EXPECT_NE(bytes("a0.png"), bytes("a5.png"));
    // Its inputs are set as a filter's are: at speed 0 the plasma stands still.
    const TesselResult still = runTessel({"render", "-c", "plasma", "--set", "speed=0", "--size", "48x32",
                                          "-r", "25", "-t", "0.24", "-o", folder.file("s%d.png")});
    ASSERT_EQ(still.exitStatus, 0) << still.describe();
    EXPECT_EQ(bytes("s0.png"), bytes("s5.png"));

    // Its length: three seconds at its rate unless -t or --frames say otherwise (the shorter wins).
    const std::pair<std::vector<std::string>, const char*> lengths[] = {
        {{}, "frames: 30 in"},
        {{"--frames", "4"}, "frames: 4 in"},
        {{"-t", "1", "--frames", "50"}, "frames: 10 in"}};
    for (const auto& [extra, frames] : lengths) {
        std::vector<std::string> arguments{"render", "-c", "plasma", "--size", "32x32",
                                           "-r",     "10", "-o",     "null"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_THAT(runTessel(arguments).output, HasSubstr(frames)) << ::testing::PrintToString(extra);
    }
    // The worker's options concern units, and a generator alone runs none.
    EXPECT_THAT(
        runTessel({"render", "-c", "plasma", "--size", "32x32", "--frames", "2", "--queue-size", "3"}).error,
        HasSubstr(
            "tessel: warning: --queue-size, --queue-duration, --no-drop and --monitor-log concern units"));

    // A generator followed by a filter, into a video file; and the demo.
    const std::string video = folder.file("p.mp4");
    const TesselResult chained = runTessel(
        {"render", "-c", "plasma", "-c", "invert", "--size", "64x36", "-r", "30", "-t", "0.5", "-o", video});
    ASSERT_EQ(chained.exitStatus, 0) << chained.describe();
    EXPECT_EQ(countFrames(video), 15);
    const TesselResult demo =
        runTessel({"demo", "-c", "plasma", "--frames", "6", "--size", "64x36", "-o", folder.file("demo")});
    ASSERT_EQ(demo.exitStatus, 0) << demo.describe();
    EXPECT_THAT(demo.output, HasSubstr("demo: 6 frames 64x36 through plasma.tessel"));
    EXPECT_EQ(countFrames(folder.file("demo/demo.y4m")), 6);
}
