// The debug preferences are read once per process, so the messages are checked in a child process
// (the thread-safe death-test style re-executes this binary) over a preferences folder made here.

#include "Platform/Core/String.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "tests/PublicUtility/WatermarkTestSupport.h"
#include "tests/Support/LogLineShape.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Utility/Debug/StderrCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Zelt::Unit;
using ::testing::HasSubstr;

namespace {

// The store looks for a domain's file under the domain name plus .json, so the name is built from
// the same macro.
const std::string kDomainFile = std::string(ZELT_PREFERENCES_DOMAIN) + ".json";

// Whether `text` is exactly one log line of `operation` with `message`.
bool isOneLine(const std::string& text, const std::string& operation, const std::string& message) {
    const std::string tail = operation + " " + message + "\n";
    // The comparison is <= because a text that is only the tail has no prefix, and so is not a log
    // line.
    if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string prefix = text.substr(0, text.size() - tail.size());
    return Zelt::Test::IsLogLinePrefix(prefix, "ProcessingBandwidthWatermarkInformer.cpp");
}

// Runs in the child: every invalid configuration in turn, then a valid one that changes level;
// reports the cases whose output was not the expected single line.
[[noreturn]] void runConfigurations(Zelt::Test::TemporaryFolder& folder) {
    auto owner = Zelt::Platform::String::create("unit");
    std::string mismatches;
    uint32_t instance = 0;
    for (const auto& invalid : Zelt::Test::InvalidConfigurations()) {
        // Capturing has to start before make, since the refusal is logged while the informer is
        // being constructed.
        Zelt::Test::StderrCapture capture;
        auto informer = invalid.configuration.make(owner.get());
        // The message begins with the informer's own number, so the expected text can only be
        // built once the informer exists.
        instance = informer->InstanceNumber();
        const std::string text = capture.finish();
        const std::string expected = std::to_string(instance) + ": " + invalid.message;
        if (!isOneLine(text, "ProcessingBandwidthWatermarkInformer", expected))
            mismatches +=
                std::string("\n[") + invalid.name + "] expected \"" + expected + "\" got \"" + text + "\"";
    }

    Zelt::Test::StderrCapture capture;
    auto informer = Zelt::Test::UnitConfiguration().make(owner.get());
    uint32_t out = 0;
    // 0.51 lies above the first watermark, 0.5, and below the second, 0.65, so the level goes from
    // 0 to 1. The value is logged with six decimals, as 0.510000.
    informer->CheckIncreasingLevel(out, 0.51);
    informer->CheckIncreasingLevel(out, 0.51); // unchanged: nothing more
    const std::string text = capture.finish();
    const std::string expected =
        std::to_string(informer->InstanceNumber()) + ": level index change from 0 to 1 (0.510000)";
    if (!isOneLine(text, "CheckLevel", expected))
        mismatches += "\n[level change] expected \"" + expected + "\" got \"" + text + "\"";
    // std::exit does not destroy local objects, neither here nor in the calling test, so the child
    // has to remove its folder explicitly.
    folder.remove();

    // The capture is finished by now, so the report reaches the real stderr, where the parent
    // matches it. instance holds the number of the last refused informer: with 11 invalid
    // configurations it is 11, first is 11 + 1 - 11 = 1, and last is 12 for the valid one.
    std::fprintf(stderr, "\nREPORT first=%u last=%u mismatches=%s\n",
                 instance + 1 - static_cast<uint32_t>(Zelt::Test::InvalidConfigurations().size()),
                 informer->InstanceNumber(), mismatches.empty() ? "none" : mismatches.c_str());
    std::fflush(stderr);
    std::exit(0);
}

} // namespace

TEST(WatermarkInformerLog, EachRefusedConfigurationAndLevelChangeLogsItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In this style the child runs the test body again from its top, so it makes its own folder,
    // variable and file. They must be in place before EXPECT_EXIT, because the first informer
    // fixes the debug settings for the whole process.
    Zelt::Test::TemporaryFolder folder;
    Zelt::Test::ScopedEnvironment directory("ZELT_PREFERENCES_DIR", folder.path().string());
    folder.write(kDomainFile, R"({"Debug":true,"ProcessingBandwidthWatermarkInformer.Debug":1})");
    // The child's informers are the first of its process, so their numbers start at 1.
    const std::string report =
        "REPORT first=1 last=" + std::to_string(Zelt::Test::InvalidConfigurations().size() + 1) +
        " mismatches=none\n";
    // A substring match leaves room for other text on the child's stderr.
    EXPECT_EXIT(runConfigurations(folder), ::testing::ExitedWithCode(0), HasSubstr(report));
}

TEST(WatermarkInformerLog, NothingIsLoggedWhenTheModuleIsSilent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Zelt::Test::TemporaryFolder folder;
    Zelt::Test::ScopedEnvironment directory("ZELT_PREFERENCES_DIR", folder.path().string());
    // The general Debug switch stays on and only the module's own value is 0, so the silence has
    // to come from that value.
    folder.write(kDomainFile, R"({"Debug":true,"ProcessingBandwidthWatermarkInformer.Debug":0})");
    // The out value proves that the check really ran: 0.99 passes all six watermarks, so
    // 4294967295, the maximum frame-drop value, is written although nothing is logged.
    EXPECT_EXIT(
        {
            Zelt::Test::StderrCapture capture;
            auto owner = Zelt::Platform::String::create("unit");
            for (const auto& invalid : Zelt::Test::InvalidConfigurations())
                invalid.configuration.make(owner.get());
            uint32_t out = 0;
            Zelt::Test::UnitConfiguration().make(owner.get())->CheckIncreasingLevel(out, 0.99);
            const std::string text = capture.finish();
            folder.remove();
            std::fprintf(stderr, "REPORT logged=\"%s\" out=%u\n", text.c_str(), out);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("REPORT logged=\"\" out=4294967295\n"));
}
