#pragma once
// Runs the built tessel program as a child process, with its standard output and error captured
// and the environment adjusted, and helpers the command tests share.

#include <filesystem>
#include <map>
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
};

// Environment changes for the child: a value sets the variable, none removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs `program` (the built tessel unless given) with the arguments, in `workingFolder` when given.
TesselResult runTessel(const std::vector<std::string>& arguments, const EnvironmentChanges& environment = {},
                       const std::filesystem::path& workingFolder = {}, const std::string& program = {});

// The example compositions of the source tree (.tessel and .fs files).
std::vector<std::filesystem::path> exampleCompositions();

// Whether the ffmpeg program can be run.
bool haveFfmpegProgram();
// Runs a command line through the shell; its exit status.
int runShell(const std::string& command);

} // namespace Zelt::Test
