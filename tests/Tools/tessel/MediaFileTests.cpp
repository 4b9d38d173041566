// tessel render on video files as people have them: what the file holds besides the picture
// (audio and subtitles, rotation, pixel aspect, field order, colour tags, metadata, chapters)
// survives into the output, encoding follows FFmpeg's spellings beside the composition's -c, JPEG
// files and sequences are written, -ss/-t/-r cut and retime, and corrupt input is skipped with a
// warning unless -xerror makes it fatal. The inputs are tiny files made by the ffmpeg program and
// the outputs are read back through libavformat.

#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSink.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/ToolError.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Tools/tessel/MediaProbe.h"
#include "tests/Tools/tessel/TesselProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>

using namespace Zelt::Tessel;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using Zelt::Test::ProbedFile;
using Zelt::Test::ProbedStream;
using Zelt::Test::probeMediaFile;
using Zelt::Test::runShell;
using Zelt::Test::runTessel;
using Zelt::Test::TesselResult;

namespace fs = std::filesystem;

namespace {

// 10 frames of 64x48 at 25 frames per second.
const std::string kPicture = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 ";
// As long as kPicture, whose 10 frames at 25 per second also last 0.4 s, so that neither stream
// outlasts the other by design.
const std::string kSound = "-f lavfi -i sine=sample_rate=48000:duration=0.4 ";

// Each test makes its input with make(), renders it with the tessel program through render() or
// runTessel(), and probes the output. GoogleTest builds a new fixture for each test, so the folder
// is not shared and names need to be distinct only within one test.
class MediaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so no test has to check for the
        // program itself.
        if (!Zelt::Test::haveFfmpegProgram()) GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    // Makes `name` in the folder with the ffmpeg program's arguments (inputs and options).
    std::string make(const std::string& name, const std::string& arguments) {
        const std::string path = folder.file(name);
        // The path is quoted for the shell because many names contain spaces; the arguments are
        // not, so a caller must quote what the shell would interpret. With -y a test can make the
        // same name again, as the transport stream test does. A failure is only recorded here: a
        // fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(runShell("ffmpeg -v error -y " + arguments + " '" + path + "'"), 0) << arguments;
        return path;
    }
    // A copy of `input` named `name` with `junkBytes` bytes overwritten at each of the fractions
    // `at` of its length.
    std::string damagedCopy(const std::string& input, const std::string& name, size_t junkBytes,
                            std::initializer_list<double> at) {
        const std::string damaged = folder.file(name);
        // copy_file throws when the target exists, so each damaged copy needs a name of its own.
        fs::copy_file(input, damaged);
        // Opening for reading and writing keeps the contents. With std::ios::out alone the copy
        // would be emptied first.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(junkBytes, '\x5a');
        const auto size = static_cast<double>(fs::file_size(damaged));
        for (const double fraction : at) {
            // The junk replaces bytes in place, so everything after it keeps its position: 0.5 of
            // a 100000-byte file starts at byte 50000. A fraction so near 1 that the junk passes
            // the end would lengthen the file instead.
            file.seekp(static_cast<std::streamoff>(size * fraction));
            file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        return damaged;
    }
    TesselResult render(const std::string& input, const std::string& output,
                        const std::vector<std::string>& extra = {}) {
        // The composition is fixed to identity here, so a test that places -c itself has to call
        // runTessel() directly. -y lets the cases of one test render to the same output name.
        std::vector<std::string> arguments{"render", "-q", "-y", "-c", "identity", "-i", input, "-o", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runTessel(arguments);
    }
    Zelt::Test::TemporaryFolder folder;
};

TEST_F(MediaFiles, OtherStreamsAreCopiedReencodedOrLeftOut) {
    struct Case {
        // Also part of both file names, so it must be unique in the table and hold neither a slash
        // nor a single quote, which would end the quoting in make().
        const char* name;
        std::string input;     // ffmpeg arguments making the input
        std::string extension; // of the input
        std::string outputExtension;
        std::vector<std::string> options;
        const char* audioCodec; // of the output; null for none
        const char* message;    // on standard error; null for none
    };
    // The PCM and FLAC inputs are Matroska files, which hold both codecs, so whatever happens to
    // the sound is due to the output's container.
    const Case cases[] = {
        {"AAC into MP4 is copied",
         kPicture + kSound + "-c:v libx264 -c:a aac",
         ".mp4",
         ".mp4",
         {},
         "aac",
         nullptr},
        {"-an leaves it out",
         kPicture + kSound + "-c:v libx264 -c:a aac",
         ".mp4",
         ".mp4",
         {"-an"},
         nullptr,
         nullptr},
        {"PCM into MP4 is re-encoded",
         kPicture + kSound + "-c:v libx264 -c:a pcm_s16le",
         ".mkv",
         ".mp4",
         {},
         "aac",
         "cannot hold the pcm_s16le audio"},
        {"MOV takes PCM as it is",
         kPicture + kSound + "-c:v libx264 -c:a pcm_s16le",
         ".mkv",
         ".mov",
         {},
         "pcm_s16le",
         nullptr},
        // Listed by both containers, refused when the header is written.
        {"FLAC into MP4 is re-encoded",
         kPicture + kSound + "-c:v libx264 -c:a flac",
         ".mkv",
         ".mp4",
         {},
         "aac",
         "cannot hold the flac audio"},
        {"FLAC into MOV is re-encoded",
         kPicture + kSound + "-c:v libx264 -c:a flac",
         ".mkv",
         ".mov",
         {},
         "aac",
         "cannot hold the flac audio"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string input = make(std::string("in-") + test.name + test.extension, test.input);
        const std::string output = folder.file(std::string("out-") + test.name + test.outputExtension);
        const TesselResult result = render(input, output, test.options);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        // Without an expected message not even the word "audio" may be printed. A case of that
        // kind should therefore not have the word in its name, which is part of the paths that a
        // message could quote.
        if (test.message)
            EXPECT_THAT(result.error, HasSubstr(test.message));
        else
            EXPECT_THAT(result.error, Not(HasSubstr("audio")));
        const ProbedFile in = probeMediaFile(input);
        const ProbedFile out = probeMediaFile(output);
        ASSERT_TRUE(out.opened);
        ASSERT_EQ(out.of(AVMEDIA_TYPE_VIDEO).size(), 1u);
        // 0.4 s at 25 frames per second: whatever is done to the sound, the picture keeps its 10
        // frames.
        EXPECT_EQ(out.of(AVMEDIA_TYPE_VIDEO)[0]->packets, 10);
        const auto audio = out.of(AVMEDIA_TYPE_AUDIO);
        if (!test.audioCodec) {
            EXPECT_TRUE(audio.empty());
            continue;
        }
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]->codec, test.audioCodec);
        // An AAC frame holds 1024 samples, 21 ms at 48000 Hz, so re-encoding can move the end by a
        // frame or two. The tolerance leaves room for that, but not for a lost piece of the sound.
        EXPECT_NEAR(audio[0]->seconds, in.of(AVMEDIA_TYPE_AUDIO)[0]->seconds, 0.05);
        // The same codec on both sides marks the copied cases, such as AAC into MP4 or PCM into
        // MOV. Re-encoded sound is divided into packets anew, so its count is not compared.
        if (audio[0]->codec == in.of(AVMEDIA_TYPE_AUDIO)[0]->codec) {
            EXPECT_EQ(audio[0]->packets, in.of(AVMEDIA_TYPE_AUDIO)[0]->packets)
                << "a copy keeps every packet";
        }
    }
}

TEST_F(MediaFiles, TextSubtitlesAreCopiedOrReencoded) {
    // Two events that meet at 0.2 s and together cover the whole 0.4 s picture.
    folder.write("words.srt",
                 "1\n00:00:00,000 --> 00:00:00,200\nHello\n\n2\n00:00:00,200 --> 00:00:00,400\nAgain\n\n");
    const std::string input =
        make("subtitled.mkv", kPicture + "-i " + folder.file("words.srt") + " -c:v libx264 -c:s srt");
    struct Case {
        const char* output;
        const char* codec;
        bool message;
    };
    // Matroska holds SubRip text as it is and nothing is said; MP4 needs mov_text, and the user is
    // told of the change.
    for (const Case& test :
         {Case{"subtitled-out.mkv", "subrip", false}, Case{"subtitled-out.mp4", "mov_text", true}}) {
        SCOPED_TRACE(test.output);
        const TesselResult result = render(input, folder.file(test.output));
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        // Compares presence with expectation, so a needless message fails the Matroska case just
        // as a missing one fails the MP4 case.
        EXPECT_EQ(result.error.find("re-encoded as mov_text") != std::string::npos, test.message)
            << result.error;
        const ProbedFile out = probeMediaFile(folder.file(test.output));
        const auto subtitles = out.of(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_EQ(subtitles.size(), 1u);
        EXPECT_EQ(subtitles[0]->codec, test.codec);
        // At least 2 and not exactly 2: both events must arrive, while additional packets in the
        // container do no harm.
        EXPECT_GE(subtitles[0]->packets, 2) << "events lost";
    }
}

TEST_F(MediaFiles, PicturePropertiesAndFileMetadataAreCarriedOver) {
    // The times are in milliseconds: 200 and 400 put the chapters at 0 to 0.2 s and 0.2 to 0.4 s,
    // within the picture's length.
    folder.write("chapters.txt",
                 ";FFMETADATA1\ntitle=A day out\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\n"
                 "title=Morning\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Evening\n");
    const std::string chapters = folder.file("chapters.txt");
    // The rotation goes onto a copy: an encoding run drops it.
    const std::string plain = make("plain.mov", kPicture + "-c:v libx264");
    struct Case {
        const char* name;
        std::string input;
        // Gets the probed input as well as the output, because some cases first assert that the
        // ffmpeg program really gave the input the property. A fatal assertion inside leaves only
        // this function, not the test.
        std::function<void(const ProbedFile& in, const ProbedFile& out)> check;
        const char* warning; // null for none
    };
    // Returns the stream by value, so nothing points into the list that of() returned. at(0)
    // throws if there is no video stream, where an index would read past the end.
    const auto video = [](const ProbedFile& file) { return *file.of(AVMEDIA_TYPE_VIDEO).at(0); };
    // The two field cases use opposite orders, so an output with a fixed order could not pass
    // both. The HDR input has 10 bits per sample and the output 8, yet the colour tags must stay.
    // The alpha case checks nothing in the file: its subject is the warning.
    const Case cases[] = {
        {"rotation", "-i " + plain + " -c copy -metadata:s:v:0 rotate=90",
         [&](const ProbedFile& in, const ProbedFile& out) {
             ASSERT_TRUE(video(in).rotation);
             ASSERT_TRUE(video(out).rotation) << "the display matrix is lost";
             EXPECT_DOUBLE_EQ(*video(out).rotation, *video(in).rotation);
         },
         nullptr},
        {"sample aspect", "-f lavfi -i testsrc2=size=64x48:rate=25,setsar=64/45 -frames:v 10 -c:v libx264",
         [&](const ProbedFile&, const ProbedFile& out) {
             EXPECT_EQ(video(out).sampleAspect.num, 64);
             EXPECT_EQ(video(out).sampleAspect.den, 45);
         },
         nullptr},
        {"field order", kPicture + "-c:v libx264 -flags +ilme+ildct -top 1",
         [&](const ProbedFile& in, const ProbedFile& out) {
             ASSERT_EQ(video(in).fieldOrder, AV_FIELD_TT);
             EXPECT_EQ(video(out).fieldOrder, AV_FIELD_TT);
         },
         nullptr},
        {"bottom field first", kPicture + "-c:v libx264 -flags +ilme+ildct -x264-params bff=1",
         [&](const ProbedFile& in, const ProbedFile& out) {
             ASSERT_EQ(video(in).fieldOrder, AV_FIELD_BB);
             EXPECT_EQ(video(out).fieldOrder, AV_FIELD_BB);
         },
         nullptr},
        {"HDR colour",
         kPicture + "-c:v libx264 -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 "
                    "-colorspace bt2020nc",
         [&](const ProbedFile&, const ProbedFile& out) {
             EXPECT_EQ(video(out).pixelFormat, "yuv420p") << "tagged for what it holds: 8 bits";
             EXPECT_EQ(video(out).colorspace, AVCOL_SPC_BT2020_NCL);
             EXPECT_EQ(video(out).primaries, AVCOL_PRI_BT2020);
             EXPECT_EQ(video(out).transfer, AVCOL_TRC_SMPTE2084);
         },
         "is HDR (smpte2084 transfer)"},
        {"metadata and chapters",
         kPicture + "-f ffmetadata -i " + chapters + " -map 0 -map_metadata 1 -map_chapters 1 -c:v libx264",
         [&](const ProbedFile&, const ProbedFile& out) {
             EXPECT_EQ(out.metadata.count("title") ? out.metadata.at("title") : "", "A day out");
             EXPECT_EQ(out.chapterTitles, (std::vector<std::string>{"Morning", "Evening"}));
         },
         nullptr},
        {"alpha",
         "-f lavfi -i testsrc2=size=64x48:rate=25,format=yuva444p10le -frames:v 10 -c:v prores_ks -profile:v "
         "4444",
         [&](const ProbedFile&, const ProbedFile&) {}, "has an alpha channel, which"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // QuickTime for all inputs, as it takes both the H.264 and the ProRes streams of the
        // table.
        const std::string input = make(std::string("in-") + test.name + ".mov", test.input);
        const std::string output = folder.file(std::string("out-") + test.name + ".mp4");
        const TesselResult result = render(input, output);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedFile in = probeMediaFile(input);
        const ProbedFile out = probeMediaFile(output);
        ASSERT_TRUE(in.opened);
        ASSERT_TRUE(out.opened);
        test.check(in, out);
        // Cases without a warning do not look at standard error at all.
        if (test.warning) {
            EXPECT_THAT(result.error, HasSubstr(test.warning));
            // Said once, before the render.
            EXPECT_EQ(result.error.find(test.warning), result.error.rfind(test.warning));
        }
    }
}

// FFmpeg's Matroska muxer records no display matrix (libavformat 59), nor do Y4M, AVI and images:
// the user is told that the output plays unrotated.
TEST_F(MediaFiles, ARotationTheOutputCannotRecordIsReported) {
    const std::string plain = make("plain.mp4", kPicture + "-c:v libx264");
    // Made in two steps: the second run copies the encoded stream and only adds the rotation tag.
    const std::string input = make("turned.mp4", "-i " + plain + " -c copy -metadata:s:v:0 rotate=90");
    struct Case {
        const char* output;
        bool keeps;
    };
    for (const Case& test :
         {Case{"turned.mov", true}, Case{"turned-out.mp4", true}, Case{"turned.mkv", false},
          Case{"turned.webm", false}, Case{"turned.y4m", false}, Case{"turned.png", false}}) {
        SCOPED_TRACE(test.output);
        const TesselResult result = render(input, folder.file(test.output), {"--frames", "2"});
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        // The left side is true when nothing was reported, so it must equal `keeps`: a missing
        // warning fails for Matroska, a needless one for MP4.
        EXPECT_EQ(result.error.find("is displayed rotated (90 degrees), which") == std::string::npos,
                  test.keeps)
            << result.error;
        if (test.keeps) {
            // Silence alone is not enough: a container that can record the rotation must really
            // have it.
            EXPECT_TRUE(probeMediaFile(folder.file(test.output)).of(AVMEDIA_TYPE_VIDEO).at(0)->rotation);
        }
    }
}

TEST_F(MediaFiles, OddSidesAreCutForSubsampledChromaWithAWarning) {
    // FFV1 stores 65x49 unchanged in 4:4:4, where each pixel has its own chroma sample and odd
    // sides are no problem.
    const std::string input =
        make("odd.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -vf scale=65:49,format=yuv444p "
                        "-c:v ffv1");
    struct Case {
        std::vector<std::string> options;
        int width, height;
        bool warns;
    };
    // In 4:2:0 one chroma sample covers 2x2 pixels, so the default output needs even sides: 65
    // becomes 64 and 49 becomes 48. With yuv444p nothing is cut and nothing may be said.
    for (const Case& test : {Case{{}, 64, 48, true}, Case{{"-pix_fmt", "yuv444p"}, 65, 49, false}}) {
        SCOPED_TRACE(::testing::PrintToString(test.options));
        const TesselResult result = render(input, folder.file("odd.mp4"), test.options);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        EXPECT_EQ(result.error.find("frames of 65x49 are cut to 64x48") != std::string::npos, test.warns)
            << result.error;
        const ProbedStream out = *probeMediaFile(folder.file("odd.mp4")).of(AVMEDIA_TYPE_VIDEO).at(0);
        EXPECT_EQ(out.width, test.width);
        EXPECT_EQ(out.height, test.height);
    }
}

// Y4M has the pixel aspect (A) and the fields' order (I) in its header: they go over both ways.
TEST_F(MediaFiles, Y4mCarriesThePixelAspectAndTheFieldsBothWays) {
    const std::string picture = "-f lavfi -i testsrc2=size=64x48:rate=25,setsar=64/45 -frames:v 4 ";
    // The fields are top first here and bottom first in the MP4 below, so each reading has to come
    // from its own input.
    const std::string y4m = make("in.y4m", picture + "-vf setfield=tff -pix_fmt yuv420p");
    const std::string video = make("in.mp4", picture + "-c:v libx264 -flags +ilme+ildct -x264-params bff=1");
    const TesselResult intoVideo = render(y4m, folder.file("from-y4m.mp4"));
    ASSERT_EQ(intoVideo.exitStatus, 0) << intoVideo.describe();
    const ProbedStream out = *probeMediaFile(folder.file("from-y4m.mp4")).of(AVMEDIA_TYPE_VIDEO).at(0);
    EXPECT_EQ(out.sampleAspect.num, 64);
    EXPECT_EQ(out.sampleAspect.den, 45);
    // The order has crossed from the Y4M header into the video file; the loop below checks the way
    // into a Y4M header.
    EXPECT_EQ(out.fieldOrder, AV_FIELD_TT);
    struct Case {
        std::string input;
        const char* fields;
    };
    // The Y4M input is rendered to Y4M again, so the reader and the writer are both exercised; the
    // video input tests the writer with the other order.
    for (const Case& test : {Case{y4m, " It "}, Case{video, " Ib "}}) {
        SCOPED_TRACE(test.input);
        const TesselResult result = render(test.input, folder.file("out.y4m"));
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        std::ifstream file(folder.file("out.y4m"));
        std::string header;
        // The stream header of a Y4M file is its first line of text, so reading stops before any
        // picture data.
        std::getline(file, header);
        // The parameters are separated by spaces. With a space on each side the patterns match
        // whole parameters only, which also means that neither may be the last on the line.
        EXPECT_THAT(header, AllOf(HasSubstr(test.fields), HasSubstr(" A64:45 ")));
    }
}

TEST_F(MediaFiles, ProResWithAlphaKeepsIt) {
    // Half-transparent red: the alpha must come through the unit and the encoder.
    const std::string input =
        make("alpha.mov", "-f lavfi -i color=c=red@0.5:size=64x48:rate=25,format=yuva444p10le "
                          "-frames:v 4 -c:v prores_ks -profile:v 4444");
    const std::string output = folder.file("alpha-out.mov");
    const TesselResult result = render(input, output, {"-c:v", "prores_ks"});
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    // The MP4 output of the alpha case above is warned about; here the chosen encoder keeps the
    // channel, so a warning would be wrong.
    EXPECT_THAT(result.error, Not(HasSubstr("alpha channel")));
    const ProbedFile out = probeMediaFile(output);
    ASSERT_EQ(out.of(AVMEDIA_TYPE_VIDEO).size(), 1u);
    EXPECT_THAT(out.of(AVMEDIA_TYPE_VIDEO)[0]->pixelFormat, HasSubstr("yuva444p"));
    // Read back with the tool's own source, so the alpha passes through the decoder and the
    // conversion to BGRA too.
    VideoFileSource reader(output);
    const auto frame = reader.nextFrame();
    ASSERT_TRUE(frame);
    const SampleImage picture(*frame);
    const ImageView& view = picture.view();
    ASSERT_EQ(view.format, AV_PIX_FMT_BGRA);
    double alpha = 0;
    // BGRA has 4 bytes per pixel with the alpha last: the pixel at x = 2 has its alpha at byte 4 *
    // 2 + 3 = 11 of its row. Rows are stepped by the stride because they may be padded beyond 4 *
    // width.
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x)
            alpha += view.planes[0][y * view.strides[0] + 4 * x + 3];
    // Half of 255 is 127.5. The average over all pixels may be off by 4, which leaves room for
    // rounding and for the lossy encoder.
    EXPECT_NEAR(alpha / (view.width * view.height), 127.5, 4.0);
}

TEST_F(MediaFiles, KeepAspectFitsTheDisplayAspect) {
    // 128x96 pixels of 4:3 show 170.7x96; fitted into 64x64 that is 64x36 square pixels.
    const std::string input =
        make("wide.mp4", "-f lavfi -i testsrc2=size=128x96:rate=25,setsar=4/3 -frames:v 3 -c:v libx264");
    struct Case {
        std::vector<std::string> options;
        int width, height;
        AVRational sampleAspect;
    };
    // A size without --keep-aspect is taken literally: the picture is stretched to 64x48 square
    // pixels. With no size at all the pixels and their 4:3 shape both pass through unchanged.
    for (const Case& test : {Case{{"--size", "64x64", "--keep-aspect"}, 64, 36, {1, 1}},
                             Case{{"--size", "64x48"}, 64, 48, {1, 1}}, Case{{}, 128, 96, {4, 3}}}) {
        SCOPED_TRACE(::testing::PrintToString(test.options));
        const std::string output = folder.file("fitted.mp4");
        const TesselResult result = render(input, output, test.options);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedStream picture = *probeMediaFile(output).of(AVMEDIA_TYPE_VIDEO).at(0);
        EXPECT_EQ(picture.width, test.width);
        EXPECT_EQ(picture.height, test.height);
        EXPECT_EQ(picture.sampleAspect.num, test.sampleAspect.num);
        EXPECT_EQ(picture.sampleAspect.den, test.sampleAspect.den);
    }
}

TEST_F(MediaFiles, FfmpegSpellingsSitBesideTheCompositionsDashC) {
    const std::string input = make("in.mp4", kPicture + "-c:v libx264");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* codec;
    };
    // -c names the composition and -c:v the encoder, so neither may be taken for the other in
    // whichever order they come. The last two cases name no codec or libx264, and both must give
    // H.264.
    const Case cases[] = {
        {"-c:v after -c", {"-c", "identity", "-c:v", "mpeg4"}, "mpeg4"},
        {"-c:v before -c", {"-c:v", "mpeg4", "-c", "identity"}, "mpeg4"},
        {"the long name", {"-c", "identity", "--video-codec", "mpeg4"}, "mpeg4"},
        {"the benchmark's x264 settings",
         {"-c", "identity", "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-bf", "0"},
         "h264"},
        {"bitrate, key frames, pixel format",
         {"-c", "identity", "-b:v", "200k", "-g", "5", "-pix_fmt", "yuv444p"},
         "h264"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string output = folder.file(std::string(test.name) + ".mp4");
        // Not the fixture's render(), which would put its own -c in front and spoil the cases
        // about order. There is no -y either: each case writes a new file.
        std::vector<std::string> arguments{"render", "-q", "-i", input, "-o", output};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const TesselResult result = runTessel(arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedFile out = probeMediaFile(output);
        ASSERT_EQ(out.of(AVMEDIA_TYPE_VIDEO).size(), 1u);
        EXPECT_EQ(out.of(AVMEDIA_TYPE_VIDEO)[0]->codec, test.codec);
        EXPECT_EQ(out.of(AVMEDIA_TYPE_VIDEO)[0]->packets, 10);
    }
    // Opens the output of the last case by its name in the table, so the two strings must be
    // changed together.
    const ProbedStream yuv444 =
        *probeMediaFile(folder.file("bitrate, key frames, pixel format.mp4")).of(AVMEDIA_TYPE_VIDEO).at(0);
    EXPECT_EQ(yuv444.pixelFormat, "yuv444p");

    struct Refusal {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The wrong values are of several kinds: an unknown name, a real encoder that is for sound, a
    // number out of range, a text that is no time. Each message has to name the option or say what
    // is wrong with the value.
    for (const Refusal& test :
         {Refusal{{"-c:v", "nosuchcodec"}, "-c:v nosuchcodec: no such encoder"},
          Refusal{{"-c:v", "aac"}, "not a video encoder"},
          Refusal{{"-pix_fmt", "nosuch"}, "-pix_fmt nosuch: no such pixel format"},
          Refusal{{"-crf", "-3"}, "-crf"}, Refusal{{"-t", "0"}, "-t 0: expected more than 0 seconds"},
          Refusal{{"-ss", "soon"}, "-ss soon: expected 0 or more seconds"}}) {
        SCOPED_TRACE(test.message);
        std::vector<std::string> arguments{
            "render", "-c", "identity", "-i", input, "-o", folder.file("refused.mp4")};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const TesselResult result = runTessel(arguments);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_THAT(result.error, HasSubstr(test.message)) << result.describe();
        // Refusal must come before the output is created. All cases share this name, so a file
        // left by one would fail the later ones too.
        EXPECT_FALSE(fs::exists(folder.file("refused.mp4")));
    }
}

TEST_F(MediaFiles, JpegSequencesAndSingleFiles) {
    const std::string input = make("in.mp4", kPicture + "-c:v libx264");
    // The pattern is filled with the frame number from 0, so four frames give frame000.jpg to
    // frame003.jpg.
    const TesselResult sequence = render(input, folder.file("frame%03d.jpg"), {"--frames", "4"});
    ASSERT_EQ(sequence.exitStatus, 0) << sequence.describe();
    for (int frame = 0; frame < 4; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%03d.jpg", frame);
        const ProbedFile file = probeMediaFile(folder.file(name));
        ASSERT_TRUE(file.opened) << name;
        const ProbedStream picture = *file.of(AVMEDIA_TYPE_VIDEO).at(0);
        EXPECT_EQ(picture.codec, "mjpeg") << name;
        EXPECT_EQ(picture.width, 64) << name;
        EXPECT_EQ(picture.height, 48) << name;
    }
    // The input has 10 frames, so a fifth file would appear if the limit were ignored or counted
    // wrongly.
    EXPECT_FALSE(fs::exists(folder.file("frame004.jpg")));
    // The sequence reads back as an input, at --rate.
    const TesselResult back = render(folder.file("frame%03d.jpg"), folder.file("back.mp4"), {"--rate", "10"});
    ASSERT_EQ(back.exitStatus, 0) << back.describe();
    const ProbedStream video = *probeMediaFile(folder.file("back.mp4")).of(AVMEDIA_TYPE_VIDEO).at(0);
    EXPECT_EQ(video.packets, 4);
    // Pictures carry no times of their own: four of them at the given 10 per second last 0.4 s.
    EXPECT_NEAR(video.seconds, 0.4, 1e-6);
    // A sequence may start at a number other than 0, so the message says which numbers were tried.
    const TesselResult none = render(folder.file("none%03d.jpg"), folder.file("none.mp4"));
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_THAT(none.error, HasSubstr("none%03d.jpg has no file numbered 0 to 4"));
    // A name without a number pattern gives one still picture, and .jpeg is understood as .jpg is.
    const TesselResult single = render(input, folder.file("still.jpeg"));
    ASSERT_EQ(single.exitStatus, 0) << single.describe();
    EXPECT_EQ(probeMediaFile(folder.file("still.jpeg")).of(AVMEDIA_TYPE_VIDEO).at(0)->codec, "mjpeg");
}

// --frames stops the run before the input ends: the audio read ahead of the pictures is cut too.
TEST_F(MediaFiles, StartDurationAndRateCutAndRetime) {
    const std::string input =
        make("in.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 "
                       "-f lavfi -i sine=sample_rate=48000:duration=1 -c:v libx264 -c:a aac");
    struct Case {
        std::vector<std::string> options;
        int64_t frames;
        double seconds;
    };
    // At 25 frames per second 0.2 s is 5 frames and 0.4 s is 10; the clock spellings must give the
    // same as plain seconds. At 12.5 per second the one-second input needs 12.5 frames, rounded up
    // to 13, and 13 * 0.08 s is 1.04 s.
    for (const Case& test : {Case{{"-ss", "0.4", "-t", "0.2"}, 5, 0.2}, Case{{"-t", "0.4"}, 10, 0.4},
                             Case{{"-ss", "00:00:00.4", "-t", "0:0.2"}, 5, 0.2},
                             Case{{"--frames", "5"}, 5, 0.2}, Case{{"-r", "12.5"}, 13, 1.04}}) {
        SCOPED_TRACE(::testing::PrintToString(test.options));
        const std::string output = folder.file("cut.mp4");
        const TesselResult result = render(input, output, test.options);
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedFile out = probeMediaFile(output);
        const ProbedStream picture = *out.of(AVMEDIA_TYPE_VIDEO).at(0);
        EXPECT_EQ(picture.packets, test.frames);
        EXPECT_NEAR(picture.seconds, test.seconds, 0.01);
        const auto audio = out.of(AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(audio.size(), 1u);
        // Retiming does not stretch the sound: the picture of the -r case lasts 1.04 s, but the
        // sound has only its 1 s. The tolerance is a little under three AAC frames of 21 ms.
        EXPECT_NEAR(audio[0]->seconds, std::min(test.seconds, 1.0), 0.06)
            << "the audio is cut with the picture";
    }
    // The start is compared with the file's length, so the message can name both, and no empty
    // output is left behind.
    const TesselResult pastTheEnd = render(input, folder.file("past.mp4"), {"-ss", "5"});
    EXPECT_EQ(pastTheEnd.exitStatus, 1);
    EXPECT_THAT(pastTheEnd.error,
                HasSubstr("-ss 5.000 s is past the end of " + input + ", which lasts 1.000 s"));
    EXPECT_FALSE(fs::exists(folder.file("past.mp4")));
    // The built-in pattern is not a file that can be sought, so the option is refused instead of
    // being ignored.
    const TesselResult notAFile =
        runTessel({"render", "-c", "identity", "-i", "testpattern", "-ss", "1", "-o", "null"});
    EXPECT_EQ(notAFile.exitStatus, 1);
    EXPECT_THAT(notAFile.error, HasSubstr("-ss works on video files"));
}

TEST_F(MediaFiles, AFileWithoutVideoIsRefused) {
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    // The two inputs fail differently: the first has no picture at all, the second has one that is
    // only marked as attached. Taking the cover for a video would give a useless film of one
    // frame.
    const Case cases[] = {
        {"sound.m4a", kSound + "-c:a aac", "sound.m4a has no video stream that can be decoded"},
        // A song's cover is a picture without a time of its own.
        {"song.mp3",
         kSound + "-f lavfi -i color=size=32x32:duration=0.04 -map 0 -map 1 -c:v mjpeg -disposition:v "
                  "attached_pic",
         "song.mp3 has no video stream, only a cover picture"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TesselResult result = render(make(test.name, test.input), folder.file("out.mp4"));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_THAT(result.error, HasSubstr(test.message));
        EXPECT_FALSE(fs::exists(folder.file("out.mp4")));
    }
}

// A transport stream has no index of key frames: a seek lands on any packet before the start, and
// the frames up to the next key frame could not be decoded.
TEST_F(MediaFiles, StartInATransportStreamLosesNoFrame) {
    // With -g 12 a key frame comes about every half second; x264 by default allows up to 250
    // frames between them, far more than the 50 in this clip. The start at 0.5 s therefore needs
    // decoding from well before it.
    for (const char* codec : {"mpeg2video -g 12", "libx264"}) {
        SCOPED_TRACE(codec);
        const std::string input =
            make("in.ts", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -c:v " + std::string(codec));
        const TesselResult result = render(input, folder.file("cut.mp4"), {"-ss", "0.5", "-t", "1"});
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedStream picture = *probeMediaFile(folder.file("cut.mp4")).of(AVMEDIA_TYPE_VIDEO).at(0);
        // One second at 25 per second. A seek that landed after the last usable key frame would
        // lose frames and give fewer than 25.
        EXPECT_EQ(picture.packets, 25);
        // The cut begins near 0 and not at the 0.5 s it had in the input.
        EXPECT_LT(picture.start, 0.05);
    }
}

// A clip that slows from 30 frames a second to 10 and back, as phones record: every frame keeps
// its time, so the picture lasts as long as the input's and stays with the sound.
TEST_F(MediaFiles, AVariableRateKeepsEveryFramesTime) {
    // The filter keeps every frame outside 0.4 to 0.8 s and each third one inside, so the gaps
    // grow from 33 to 100 ms. The double quotes protect its parentheses from the shell, the single
    // ones its commas from ffmpeg.
    const std::string input =
        make("vfr.mp4", "-f lavfi -i testsrc2=size=64x48:rate=30:duration=1.2 -vf "
                        "\"select='not(between(t,0.4,0.8))+not(mod(n,3))'\" -vsync vfr -c:v libx264");
    const ProbedStream in = *probeMediaFile(input).of(AVMEDIA_TYPE_VIDEO).at(0);
    // 1.2 s at 30 per second would be 36 frames. Fewer prove that some were dropped; without that
    // the input would have a constant rate and the test would show nothing.
    ASSERT_LT(in.packets, 36);
    for (const char* name : {"vfr-out.mp4", "vfr-out.mkv"}) {
        SCOPED_TRACE(name);
        const TesselResult result = render(input, folder.file(name));
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedStream out = *probeMediaFile(folder.file(name)).of(AVMEDIA_TYPE_VIDEO).at(0);
        // Count and length together leave no way out: at a constant rate the slow part would need
        // repeated frames or would become shorter.
        EXPECT_EQ(out.packets, in.packets);
        EXPECT_NEAR(out.seconds, in.seconds, 0.01);
    }
}

// A transport stream starts where the broadcast clock stood; the output starts at 0 with the
// streams as far apart as they were.
TEST_F(MediaFiles, TheOutputStartsAtZeroWhereverTheInputStarts) {
    // The offset moves all timestamps on by an hour, like a recording taken from a running
    // broadcast.
    const std::string input =
        make("late.ts", kPicture + kSound + "-c:v libx264 -c:a aac -output_ts_offset 3600");
    const ProbedFile in = probeMediaFile(input);
    ASSERT_TRUE(in.opened);
    // Signed, picture minus sound, and measured on the input, because the muxer and the AAC
    // encoder decide how far apart the streams start.
    const double gap = in.of(AVMEDIA_TYPE_VIDEO).at(0)->start - in.of(AVMEDIA_TYPE_AUDIO).at(0)->start;
    // Makes sure that the input does start late; otherwise an output at 0 would prove nothing.
    ASSERT_GT(in.of(AVMEDIA_TYPE_VIDEO).at(0)->start, 3600.0);
    for (const char* name : {"late.mp4", "late.mkv"}) {
        SCOPED_TRACE(name);
        const TesselResult result = render(input, folder.file(name));
        ASSERT_EQ(result.exitStatus, 0) << result.describe();
        const ProbedFile out = probeMediaFile(folder.file(name));
        const ProbedStream picture = *out.of(AVMEDIA_TYPE_VIDEO).at(0);
        const ProbedStream sound = *out.of(AVMEDIA_TYPE_AUDIO).at(0);
        // Only the earlier stream has to start near 0. Moving each stream to 0 separately would
        // pass here but fail the next check whenever the gap is more than 0.03 s.
        EXPECT_LT(std::min(picture.start, sound.start), 0.1);
        EXPECT_NEAR(picture.start - sound.start, gap, 0.03);
        EXPECT_EQ(picture.packets, 10);
    }
}

TEST_F(MediaFiles, CorruptPacketsAreSkippedWithAWarningUnlessFatal) {
    // 50 frames with a key frame at least every 10 and no B-frames, so damage in one place can
    // spoil the picture only until the next key frame.
    const std::string input =
        make("clean.ts", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -g 10 -bf 0");
    // Bytes in the middle of the stream overwritten: the decoder conceals what it cannot decode.
    const std::string damaged = damagedCopy(input, "damaged.ts", 3000, {0.5});
    const std::string output = folder.file("out.mp4");
    const TesselResult skipped = render(damaged, output);
    ASSERT_EQ(skipped.exitStatus, 0) << skipped.describe();
    EXPECT_THAT(skipped.error, HasSubstr("tessel: warning: " + damaged + ": a "));
    // Kept for the comparison with the -xerror run at the end.
    const int64_t frames = probeMediaFile(output).of(AVMEDIA_TYPE_VIDEO).at(0)->packets;
    // More than 40 of the 50: at most about one group of 10 may go missing.
    EXPECT_GT(frames, 40) << "the frames after the damage are lost";

    const TesselResult fatal = render(damaged, folder.file("fatal.mp4"), {"-xerror"});
    EXPECT_EQ(fatal.exitStatus, 1) << fatal.describe();
    std::vector<std::string> ours;
    // FFmpeg's libraries may write to standard error as well, so only lines that start with the
    // tool's own prefix count. rfind with position 0 looks at the start of the line and nowhere
    // else. There must be one such line: the failure is not to be preceded by a warning about the
    // same damage.
    for (const std::string& line : fatal.errorLines())
        if (line.rfind("tessel: ", 0) == 0) ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << fatal.describe();
    EXPECT_THAT(ours[0], HasSubstr("(-xerror makes corruption fatal)"));
    // What was rendered before the corruption is kept as a playable file, and nothing after it.
    EXPECT_THAT(ours[0], HasSubstr("the frames rendered before it were kept"));
    // The fatal run ends at the damage, so its file must be shorter than that of the run which
    // carried on.
    EXPECT_LT(probeMediaFile(folder.file("fatal.mp4")).of(AVMEDIA_TYPE_VIDEO).at(0)->packets, frames);
}

TEST_F(MediaFiles, DamageInARawStreamIsNamedByFrameAndCountedByWhatBecameOfIt) {
    // A raw stream has no times. Junk in eight of its frames: the decoder conceals what it can.
    const std::string input =
        make("clean.h264", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -g 10 -bf 0");
    // The first junk lies a tenth into the file, which leaves the stream's headers at the
    // beginning whole. 24 bytes are small enough to harm a frame without wiping it out.
    const std::string damaged =
        damagedCopy(input, "damaged.h264", 24, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
    const std::string output = folder.file("out.y4m");
    const TesselResult result = render(damaged, output);
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    // With no timestamp to quote, the message gives the frame's number in decoding order, and must
    // not fall back on saying that the time is unknown.
    EXPECT_THAT(result.error, HasSubstr(": a damaged frame (decoded frame "));
    EXPECT_THAT(result.error, Not(HasSubstr("time unknown")));
    // The number is left open, since how many frames are hurt depends on where the junk falls.
    // What matters is the wording: frames the decoder concealed are in the output and must not be
    // reported as skipped.
    EXPECT_THAT(result.error,
                ContainsRegex("tessel: warning: .*damaged.h264: [0-9]+ damaged frames concealed by "
                              "the decoder in all"));
    EXPECT_THAT(result.error, Not(HasSubstr("skipped in all")));
    // The input has 50 frames; concealed ones are still written, so more than 40 must come out.
    EXPECT_GT(probeMediaFile(output).of(AVMEDIA_TYPE_VIDEO).at(0)->packets, 40);
}

} // namespace

namespace {

using VideoFileSinks = Zelt::Test::BalancedTest;

// A run stopped midway: finish() leaves a complete file holding the frames written so far under
// the temporary name, takes no frame after it, and without a commit the file goes with the sink.
TEST_F(VideoFileSinks, FinishLeavesAPlayableFileOfTheFramesWritten) {
    Zelt::Test::TemporaryFolder folder;
    TestPatternOptions pattern;
    pattern.width = 64;
    pattern.height = 48;
    pattern.frameCount = 12;
    TestPatternSource source(pattern);
    OutputStreamInfo stream;
    // The sink is given the source's own rate and timescale, so the frame times mean the same on
    // both sides.
    stream.frameRate = source.info().frameRate;
    stream.timescale = source.info().timescale;
    const std::string path = folder.file("stopped.mp4");
    {
        // The sink lives in an inner block so that its destructor has run before the folder is
        // checked for the last time.
        VideoFileSink sink(path, stream);
        // 7 of 12 leaves frames in the source, so the write after finish() gets a real frame and
        // the exception comes from the sink.
        for (int frame = 0; frame < 7; ++frame)
            sink.write(*source.nextFrame());
        sink.finish();
        EXPECT_THROW(sink.write(*source.nextFrame()), Zelt::Tessel::ToolError);
        // The temporary name is the sink's own affair, so the test finds the file by listing the
        // folder. Exactly one entry also means that nothing stands at the final path beside it.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(files[0].string(), path) << "finish() moved the file into place";
        // Probed while the sink still exists, because the uncommitted file is removed with it.
        const ProbedFile written = probeMediaFile(files[0].string());
        ASSERT_TRUE(written.opened) << "no trailer: the file does not open";
        EXPECT_EQ(written.of(AVMEDIA_TYPE_VIDEO).at(0)->packets, 7);
    }
    EXPECT_TRUE(fs::is_empty(folder.path())) << "the uncommitted file stayed behind";
}

} // namespace
