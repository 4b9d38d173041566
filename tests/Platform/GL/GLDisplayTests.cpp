/*
 * Checks the process-wide GL display: that it comes up, names its path and renders on each path
 * the environment can select. Because one display serves the whole process, a test that needs
 * another path or a fresh log starts this same executable again through runChild, with a filter
 * naming one GLDisplayChild test. An environment marker tells the roles apart: the tests that
 * spawn skip when it is set, and the child halves skip when it is not. The child answers through
 * its exit status and its printed text, which the parent searches.
 */
#include "Platform/GL/GLDisplay.h"
#include "Platform/GL/GLPixelFormat.h"
#include "tests/Platform/GL/GLTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

using namespace Zelt::Platform;
using Zelt::Test::AttachedContext;

namespace {

// The error_code overload turns a missing /dev/dri into an empty iteration instead of an
// exception, so such a machine gives false. The rfind at position 0 is a prefix test: "renderD128"
// matches, "card0" does not.
bool machineHasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

struct ChildResult {
    // Stays -1 unless the child exits normally, so a failed pipe, a failed spawn or death by a
    // signal cannot pass for exit code 0.
    int status = -1;
    std::string output;
};

// Runs this test program again with one test selected and extra environment entries, and
// collects what it writes to stdout and stderr.
ChildResult runChild(const std::string& filter, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment = extraEnvironment;
    environment.push_back("ZELT_GL_TEST_CHILD=1");
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An inherited GTEST_OUTPUT would let the child write its report over the parent's.
        bool overridden = name == "GTEST_OUTPUT";
        // Drops inherited entries that an extra one replaces, since getenv in the child could find
        // either of two entries with the same name. With "ZELT_GL_DISPLAY_PATH=device" as an
        // extra, an inherited "ZELT_GL_DISPLAY_PATH=default" is left out.
        for (const auto& extra : extraEnvironment)
            overridden |= extra.substr(0, extra.find('=')) == name;
        if (!overridden) environment.push_back(entry);
    }
    // These pointers lead into the strings of environment, which must not grow or change from here
    // until the spawn.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The link is resolved here to the path of the running binary, so the restart depends on
    // neither argv[0] nor the working directory.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {program.data(), filterArgument.data(), nullptr};

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop below: while it is open, read
    // would wait for more data and never report the end of the output.
    close(pipeEnds[1]);

    ChildResult result;
    char chunk[4096];
    // The pipe is drained before waitpid. Waiting first could hang both sides, because a child
    // that fills the pipe blocks until someone reads.
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        result.output.append(chunk, size_t(n));
    close(pipeEnds[0]);
    // posix_spawn returns an error number on failure, and then there is no child to wait for.
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

bool isChild() {
    return std::getenv("ZELT_GL_TEST_CHILD") != nullptr;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes after each match, so overlapping matches are not counted: "aa" is found
    // twice in "aaaa". The searched text must not be empty, or the position would never advance.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace

class GLDisplayTest : public Zelt::Test::BalancedTest {};

TEST_F(GLDisplayTest, ComesUpOnThisMachineAndReportsItsPath) {
    const GLDisplay* display = GLDisplay::shared();
    ASSERT_NE(display, nullptr) << GLDisplay::unavailableReason();
    EXPECT_EQ(display, GLDisplay::shared()) << "one display for the whole process";
    EXPECT_TRUE(GLDisplay::unavailableReason().empty());
    EXPECT_NE(display->nativeDisplay(), nullptr);

    const std::string& description = display->description();
    // A result of 0 from this rfind means that the description starts with the path name.
    EXPECT_EQ(description.rfind(GLDisplay::pathName(display->path()), 0), 0u) << description;
    EXPECT_NE(description.find(display->glRenderer()), std::string::npos) << description;
    EXPECT_FALSE(display->glVersion().empty());
    // Checked in one direction only: without a render node the renderer has to be software, but a
    // machine with one may still end up on software.
    if (!machineHasRenderNode()) {
        EXPECT_TRUE(display->isSoftwareRenderer()) << description;
    }
    RecordProperty("display", description);
    std::printf("GL display: %s\n", description.c_str());
}

TEST_F(GLDisplayTest, PathNames) {
    const std::pair<GLDisplay::Path, const char*> cases[] = {
        {GLDisplay::Path::Surfaceless, "surfaceless"},
        {GLDisplay::Path::Device, "device"},
        {GLDisplay::Path::Default, "default"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_STREQ(GLDisplay::pathName(path), name);
}

// Each path on its own, in a fresh process, must give a display that renders.
TEST_F(GLDisplayTest, EachPathWorksWhenChosenAlone) {
    // Keeps a child from starting children of its own if its filter ever selects this test.
    if (isChild()) GTEST_SKIP() << "runs in the parent only";
    struct Case {
        const char* path;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"surfaceless", {"ZELT_GL_DISPLAY_PATH=surfaceless"}},
        {"device", {"ZELT_GL_DISPLAY_PATH=device"}},
        // Without a window system the default display needs Mesa told which platform to use.
        {"default", {"ZELT_GL_DISPLAY_PATH=default", "EGL_PLATFORM=surfaceless"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ChildResult child = runChild("GLDisplayChild.RendersOnTheChosenPath", c.environment);
        EXPECT_EQ(child.status, 0) << child.output;
        // Exit status 0 is not proof enough, as a skipped test or a filter that matches nothing
        // also exits with 0. The printed path and the count of one passed test show that the child
        // half really ran.
        EXPECT_NE(child.output.find(std::string("chosen path: ") + c.path), std::string::npos)
            << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

TEST_F(GLDisplayTest, SoftwareFallbackIsLoggedOncePerProcess) {
    if (isChild()) GTEST_SKIP() << "runs in the parent only";
    const GLDisplay* display = GLDisplay::shared();
    ASSERT_NE(display, nullptr) << GLDisplay::unavailableReason();
    // A fresh process is needed because earlier tests in this one may already have caused the
    // message. The child makes three formats, yet a software renderer must give one message, not
    // three, and a hardware renderer none. The parent's own display decides which count is
    // expected.
    const ChildResult child = runChild("GLDisplayChild.MakesSeveralAcceleratedFormats", {});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(occurrences(child.output, "no hardware-accelerated renderer"),
              display->isSoftwareRenderer() ? 1u : 0u)
        << child.output;
}

// The halves that run in the child processes above.
TEST(GLDisplayChild, RendersOnTheChosenPath) {
    if (!isChild()) GTEST_SKIP() << "runs in a child process";
    Zelt::Test::LiveObjectsGuard live;
    const GLDisplay* display = GLDisplay::shared();
    ASSERT_NE(display, nullptr) << GLDisplay::unavailableReason();
    // The parent searches for the text "chosen path: " followed by the path name, so both places
    // must change together.
    std::printf("chosen path: %s\n%s\n", GLDisplay::pathName(display->path()),
                display->description().c_str());
    const char* wanted = std::getenv("ZELT_GL_DISPLAY_PATH");
    ASSERT_NE(wanted, nullptr);
    EXPECT_STREQ(GLDisplay::pathName(display->path()), wanted);
    if (display->path() == GLDisplay::Path::Default) {
        EXPECT_FALSE(display->supportsSurfacelessContext());
    }

    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    // A context has a native surface exactly when the display cannot do without one.
    EXPECT_EQ(made.context->nativeSurface() == nullptr, display->supportsSurfacelessContext());
    // The GL calls below need this context current, so the guard has to live to the end of the
    // test.
    GLContextGuard guard(made.context.get());
    ASSERT_TRUE(guard);
    Zelt::Test::clearTo(0, 1, 0, 1);
    // A row holds 17 * 4 = 68 bytes of pixels in a stride of 128, which leaves 60 bytes of
    // padding.
    const auto pixels = Zelt::Test::readBGRA(17, 17, 128);
    EXPECT_EQ(takeGLError(), 0u);
    const std::array<uint8_t, 4> green = {0, 255, 0, 255};
    // The last pixel of the last row, at byte 16 * 128 + 4 * 16 = 2112, is right only if the clear
    // covered the whole buffer and the padded stride was respected.
    EXPECT_EQ(Zelt::Test::pixelAt(pixels, 128, 16, 16), green);
}

TEST(GLDisplayChild, MakesSeveralAcceleratedFormats) {
    if (!isChild()) GTEST_SKIP() << "runs in a child process";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Zelt::Test::makeOfflineFormat());
}
