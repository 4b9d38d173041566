#pragma once
// Runs the built tessel program as a child process, with its standard output and error captured
// and the environment adjusted, and helpers the command tests share.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Test {

struct TesselResult {
    int exitStatus = -1;
    std::string output;
    std::string error;

    // The lines of standard error, without their newlines.
    std::vector<std::string> errorLines() const;
    // The exit status and both outputs, for a failure message.
    std::string describe() const;
};

// Environment changes for the child: a value sets the variable, none removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs `program` (the built tessel unless given) with the arguments, in `workingFolder` when given.
TesselResult runTessel(const std::vector<std::string>& arguments, const EnvironmentChanges& environment = {},
                       const std::filesystem::path& workingFolder = {}, const std::string& program = {});

// Runs the program with its standard error on a pseudo-terminal (standard output is captured as
// by runTessel): what a person at a terminal sees, carriage returns included.
TesselResult runTesselOnTerminal(const std::vector<std::string>& arguments);

// The program started in the background, with its output captured as by runTessel.
class TesselChild {
public:
    explicit TesselChild(const std::vector<std::string>& arguments);
    // Kills a child that was not waited for.
    ~TesselChild();
    TesselChild(const TesselChild&) = delete;
    TesselChild& operator=(const TesselChild&) = delete;

    void sendSignal(int signal) const;
    // Waits for the end of the program.
    TesselResult wait();

private:
    struct Capture;
    int mPid = -1;
    std::unique_ptr<Capture> mCapture;
};

// Frames in an output: the packets of the video stream of a file FFmpeg reads, the frames of a
// .y4m file, or the files of a numbered sequence counted from 0; -1 when the file cannot be read.
int64_t countFrames(const std::string& path);

// Waits up to `seconds` for a file in the folder whose name contains `part`; whether one came.
bool waitForFileContaining(const std::filesystem::path& folder, const std::string& part, double seconds);

// The example compositions of the source tree (.tessel and .fs files).
std::vector<std::filesystem::path> exampleCompositions();

// Whether the ffmpeg program can be run.
bool haveFfmpegProgram();
// Runs a command line through the shell; its exit status.
int runShell(const std::string& command);

} // namespace Zelt::Test
