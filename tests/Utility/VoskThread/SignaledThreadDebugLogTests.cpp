// The debug preferences are read once per process, so each case runs in a child process of its
// own (the thread-safe death-test style re-executes this binary) over a preferences folder made
// here; the child captures its standard error and reports what the worker wrote.

#include "Utility/Zelt_VoskThread.h"
#include "tests/Support/LogLineShape.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Utility/Debug/StderrCapture.h"
#include "tests/Utility/VoskThread/RecordingWorker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Zelt::VoskThread;
using ::testing::HasSubstr;

namespace {

const std::string kDomainFile = std::string(ZELT_PREFERENCES_DOMAIN) + ".json";

int countOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// One worker's whole life: construction, two signals, an explicit wait, a stop (which waits
// again) and destruction.
[[noreturn]] void runWorkerLife(Zelt::Test::TemporaryFolder& folder) {
    Zelt::Test::StderrCapture capture;
    char address[32];
    long decimalAddress = 0;
    {
        Zelt::Test::RecordingWorker worker("logged", kSignaledThreadQueue_PrivateSerial);
        SignaledThread* const base = &worker;
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(base));
        decimalAddress = static_cast<long>(reinterpret_cast<intptr_t>(base));
        worker.StartQueuedWork();
        worker.Signal();
        worker.Signal();
        worker.WaitForQueuedWork();
        worker.StopQueuedWork(false);
    }
    const std::string text = capture.finish();
    folder.remove();

    const std::string counted =
        ":LogDebugSignalCount \nThread Signal Count: " + std::to_string(decimalAddress) + " ";
    // The construction line, checked in full: "<timestamp> Zelt_VoskThread.cpp:<line>:SignaledThread ...".
    const std::string ctorTail = "SignaledThread ctor SignaledThread " + std::string(address) + "\n";
    bool layout = false;
    if (const size_t at = text.find(ctorTail); at != std::string::npos) {
        const size_t lineStart = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
        layout = Zelt::Test::IsLogLinePrefix(std::string_view(text).substr(lineStart, at - lineStart),
                                             "Zelt_VoskThread.cpp");
    }
    std::string lastCount = "none";
    if (const size_t last = text.rfind(counted); last != std::string::npos) {
        const size_t begin = last + counted.size();
        lastCount = text.substr(begin, text.find('\n', begin) - begin);
    }

    std::fprintf(stderr, "\nREPORT ctor=%d layout=%d counts=%d last=%s dtor=%d\n",
                 countOf(text, ":SignaledThread ctor SignaledThread " + std::string(address) + "\n"),
                 layout ? 1 : 0, countOf(text, counted), lastCount.c_str(),
                 countOf(text, ":~SignaledThread dtor SignaledThread " + std::string(address) + "\n"));
    std::fflush(stderr);
    std::exit(0);
}

} // namespace

TEST(SignaledThreadDebugLog, EveryStepOfAWorkersLifePrintsOneLineWhenThreadDebuggingIsOn) {
    struct Case {
        const char* name;
        const char* document;
        const char* report;
    };
    // Two signals, two invocations, the explicit wait and the stop's wait each print the count; it
    // ends at 2 because a wait adds one that no invocation takes away.
    const Case cases[] = {
        {"thread debugging on", R"({"Debug":true,"ZeltThread.Debug":1})",
         "REPORT ctor=1 layout=1 counts=6 last=2 dtor=1\n"},
        {"module level 0", R"({"Debug":true,"ZeltThread.Debug":0})",
         "REPORT ctor=0 layout=0 counts=0 last=none dtor=0\n"},
        {"global switch off", R"({"Debug":false,"ZeltThread.Debug":1})",
         "REPORT ctor=0 layout=0 counts=0 last=none dtor=0\n"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        Zelt::Test::TemporaryFolder folder;
        Zelt::Test::ScopedEnvironment directory("ZELT_PREFERENCES_DIR", folder.path().string());
        folder.write(kDomainFile, c.document);
        EXPECT_EXIT(runWorkerLife(folder), ::testing::ExitedWithCode(0), HasSubstr(c.report)) << c.name;
    }
}
