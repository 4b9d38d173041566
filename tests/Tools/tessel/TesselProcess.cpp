#include "tests/Tools/tessel/TesselProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace Zelt::Test {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file below the temporary folder that is removed with this object.
class CaptureFile {
public:
    CaptureFile() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessel-capture-XXXXXX";
        mDescriptor = mkstemp(pattern.data());
        if (mDescriptor < 0) throw std::runtime_error("mkstemp failed");
        mPath = pattern;
    }
    ~CaptureFile() {
        close(mDescriptor);
        std::error_code ignored;
        fs::remove(mPath, ignored);
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    int descriptor() const noexcept { return mDescriptor; }
    std::string text() const { return readFile(mPath); }

private:
    int mDescriptor = -1;
    fs::path mPath;
};

} // namespace

std::vector<std::string> TesselResult::errorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(error);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TesselResult runTessel(const std::vector<std::string>& arguments, const EnvironmentChanges& environment,
                       const fs::path& workingFolder, const std::string& program) {
    const std::string executable = program.empty() ? std::string(ZELT_TESSEL_PATH) : program;
    std::vector<std::string> argumentTexts{executable};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!environment.count(name)) environmentTexts.push_back(text);
    }
    for (const auto& [name, value] : environment)
        if (value) environmentTexts.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    CaptureFile output, error;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output.descriptor(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.descriptor(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string folder = workingFolder.string();
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    TesselResult result;
    if (spawned != 0) {
        result.error = "cannot start " + executable;
        return result;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = output.text();
    result.error = error.text();
    return result;
}

std::vector<fs::path> exampleCompositions() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ZELT_SOURCE_DIR) / "Compositions")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".tessel" || extension == ".fs") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

int runShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveFfmpegProgram() {
    return runShell("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

} // namespace Zelt::Test
