/*
 * Starts a program as a child through posix_spawn and gives back its exit status and what it
 * wrote. SpawnTexts builds the arguments and environment, spawnTessel connects the descriptors and
 * waitForExit collects the status; runTessel, runTesselOnTerminal and TesselChild combine these
 * for a plain run, a run with a terminal and a run in the background. Captured output goes to
 * temporary files instead of pipes, so the child cannot block on a pipe nobody reads, and the
 * files are read after the child has ended. The remaining helpers count frames in outputs, wait
 * for files and run shell commands.
 */
#include "tests/Tools/tessel/TesselProcess.h"

#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/ImageView.h"
#include "Tools/tessel/Media/Y4m/Y4mReader.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Declared outside the namespaces, because inside them it would name a different variable from the
// C library's.
extern char** environ;

namespace Zelt::Test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty text, not an error.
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
        // mkstemp writes the chosen name over the X's, so it needs the string's own writable
        // characters, and the path can be taken only afterwards.
        mDescriptor = mkstemp(pattern.data());
        if (mDescriptor < 0) throw std::runtime_error("mkstemp failed");
        mPath = pattern;
    }
    ~CaptureFile() {
        close(mDescriptor);
        std::error_code ignored;
        // The overload with an error code does not throw when the file cannot be removed, which
        // matters in a destructor.
        fs::remove(mPath, ignored);
    }
    // A copy would close the same descriptor and remove the same file a second time.
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    int descriptor() const noexcept { return mDescriptor; }
    // Reads through a fresh open of the path. The child's output moves the file offset that
    // mDescriptor shares with it, so reading from the descriptor would start at the end.
    std::string text() const { return readFile(mPath); }

private:
    int mDescriptor = -1;
    fs::path mPath;
};

} // namespace

std::string TesselResult::describe() const {
    return "exit " + std::to_string(exitStatus) + "\nstdout:\n" + output + "stderr:\n" + error;
}

std::vector<std::string> TesselResult::errorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(error);
    // A last line without a newline is kept, and a final newline adds no empty line: "a\nb\n"
    // gives two lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {

// The argument and environment texts of a child and the pointers posix_spawn takes.
struct SpawnTexts {
    std::string executable;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // These point into the strings above, so the pointers are gathered only once each list is
    // complete, and the object must be neither copied nor changed before the spawn.
    std::vector<char*> argv;
    std::vector<char*> envp;

    SpawnTexts(const std::vector<std::string>& given, const EnvironmentChanges& changes,
               const std::string& program) {
        executable = program.empty() ? std::string(ZELT_TESSEL_PATH) : program;
        arguments.push_back(executable);
        arguments.insert(arguments.end(), given.begin(), given.end());
        for (std::string& text : arguments)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const std::string name = text.substr(0, text.find('='));
            // Each variable named in the changes is left out here, whether it is to be set or
            // removed; the loop below adds back those with a value. With A=1, B=1 and C=1
            // inherited, setting A to 2 and removing B leaves C=1 and A=2.
            if (!changes.count(name)) environment.push_back(text);
        }
        for (const auto& [name, value] : changes)
            if (value) environment.push_back(name + "=" + *value);
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
    }
};

// Starts the child with standard output to `output` and standard error to `error`; -1 when it
// cannot be started.
pid_t spawnTessel(SpawnTexts& texts, int output, int error, const fs::path& workingFolder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    // A child that reads its standard input meets the end at once and cannot wait for the test's
    // own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string folder = workingFolder.string();
    // The actions run before the program is loaded, so a relative executable path is looked up
    // from this folder.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, texts.executable.c_str(), &actions, nullptr, texts.argv.data(),
                                    texts.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

int waitForExit(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL, which is 9,
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TesselResult runTessel(const std::vector<std::string>& arguments, const EnvironmentChanges& environment,
                       const fs::path& workingFolder, const std::string& program) {
    SpawnTexts texts(arguments, environment, program);
    CaptureFile output, error;
    TesselResult result;
    const pid_t child = spawnTessel(texts, output.descriptor(), error.descriptor(), workingFolder);
    if (child < 0) {
        result.error = "cannot start " + texts.executable;
        return result;
    }
    result.exitStatus = waitForExit(child);
    result.output = output.text();
    result.error = error.text();
    return result;
}

TesselResult runTesselOnTerminal(const std::vector<std::string>& arguments) {
    SpawnTexts texts(arguments, {}, {});
    CaptureFile output;
    TesselResult result;
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
        result.error = "no pseudo-terminal";
        return result;
    }
    const pid_t child = spawnTessel(texts, output.descriptor(), terminal, {});
    // The parent's copy has to go: while any descriptor of the terminal side is open, read() on
    // the master waits for more instead of reporting the end.
    close(terminal);
    if (child < 0) {
        close(master);
        result.error = "cannot start " + texts.executable;
        return result;
    }
    // Read until the child's end closes the terminal (EIO), so its buffer never fills.
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            result.error.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    close(master);
    result.exitStatus = waitForExit(child);
    result.output = output.text();
    return result;
}

// Defined here, so the header needs to know nothing of CaptureFile; the destructor of TesselChild
// has to stay in this file too, where the type is complete.
struct TesselChild::Capture {
    CaptureFile output;
    CaptureFile error;
};

// A failed start does not throw: mPid becomes -1, sendSignal() then does nothing and wait()
// answers "not started".
TesselChild::TesselChild(const std::vector<std::string>& arguments) : mCapture(std::make_unique<Capture>()) {
    SpawnTexts texts(arguments, {}, {});
    mPid = spawnTessel(texts, mCapture->output.descriptor(), mCapture->error.descriptor(), {});
}

TesselChild::~TesselChild() {
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        // The killed child must still be waited for, or it stays behind as a zombie.
        waitForExit(mPid);
    }
}

void TesselChild::sendSignal(int signal) const {
    // The check matters beyond a missing child: kill() with -1 would signal every process the user
    // may signal.
    if (mPid > 0) kill(mPid, signal);
}

TesselResult TesselChild::wait() {
    TesselResult result;
    if (mPid <= 0) {
        result.error = "not started";
        return result;
    }
    result.exitStatus = waitForExit(mPid);
    // Once waited for, the number may be given to another process, so it is forgotten before
    // sendSignal() or the destructor could use it.
    mPid = -1;
    result.output = mCapture->output.text();
    result.error = mCapture->error.text();
    return result;
}

int64_t countFrames(const std::string& path) {
    try {
        if (const auto pattern = Zelt::Tessel::FramePattern::parse(path)) {
            int64_t count = 0;
            // Counts up to the first gap: files 0, 1 and 3 give 2, and a sequence without a file 0
            // gives 0, not -1.
            while (fs::exists(pattern->format(count)))
                ++count;
            return count;
        }
        if (fs::path(path).extension() == ".y4m") {
            Zelt::Tessel::Y4mReader reader(path);
            Zelt::Tessel::OwnedImage frame;
            int64_t count = 0;
            while (reader.readFrame(frame))
                ++count;
            return count;
        }
    } catch (const std::exception&) {
        return -1;
    }
    AVFormatContext* context = nullptr;
    // avformat_open_input frees the context itself when it fails, so there is nothing to close on
    // this return.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return -1;
    int64_t count = -1;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        // A file without a video stream gives -1, one whose video stream has no packets gives 0.
        count = stream >= 0 ? 0 : -1;
        while (stream >= 0 && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == stream) ++count;
            // Every packet read holds a reference to its data, also those of other streams, and
            // must be released before the next read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return count;
}

bool waitForFileContaining(const fs::path& folder, const std::string& part, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // With the error code a folder that does not exist yet counts as empty, and the wait goes
        // on.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().filename().string().find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<fs::path> exampleCompositions() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ZELT_SOURCE_DIR) / "Compositions")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".tessel" || extension == ".fs") files.push_back(entry.path());
    }
    // A directory is listed in no particular order; sorting gives the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

int runShell(const std::string& command) {
    const int status = std::system(command.c_str());
    // The status is the shell's own, so a command it cannot find shows as a nonzero value; -1
    // means that the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveFfmpegProgram() {
    return runShell("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

} // namespace Zelt::Test
