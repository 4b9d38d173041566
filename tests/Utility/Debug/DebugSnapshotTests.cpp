// The process snapshot is loaded once, so each case runs in a fresh child process of its own
// (the thread-safe death-test style re-executes this binary) over a preferences folder made here.

#include "Utility/Zelt_Debug.h"
#include "tests/Support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Zelt::Utility;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kDomainFile = std::string(ZELT_PREFERENCES_DOMAIN) + ".json";

// Written over the domain once the snapshot is loaded: it would open everything.
constexpr const char* kEverythingOn =
    R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":-1,"Zelt_Unit_Base.BreakOnFirstInstantiation":0})";

std::atomic<int> gEvaluations{0};
int evaluated() {
    return ++gEvaluations;
}

std::string gateText() {
    std::string text;
    for (const int64_t level : {1, 2, 9}) {
        if (!text.empty()) text += ",";
        text += IsDebugLevelEnabled(kDebugModule_TesselPatch, level) ? "1" : "0";
    }
    bool found = false;
    const bool value = GetDebugPreferenceBoolean(kDebugPreference_BreakOnFirstInstantiation, &found);
    return text + " break=" + (value ? "1" : "0") + "/" + (found ? "1" : "0");
}

// Runs in the child: loads the snapshot from many threads at once, logs, changes the domain, asks
// again, and prints what it saw on one line.
[[noreturn]] void runScenario(Zelt::Test::TemporaryFolder& folder) {
    constexpr int kThreads = 8;
    std::vector<std::string> firstAnswers(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            firstAnswers[static_cast<size_t>(i)] = gateText();
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    bool agree = true;
    for (const std::string& answer : firstAnswers)
        agree = agree && answer == firstAnswers.front();

    ZELT_LOG(kDebugModule_TesselPatch, 1, "Scenario", "level one, evaluation %d", evaluated());
    ZELT_LOG(kDebugModule_TesselPatch, 9, "Scenario", "level nine, evaluation %d", evaluated());
    DebugPrint(stderr, kDebugModule_TesselPatch, 2, "plain print %s\n", "at level two");

    folder.write(kDomainFile, kEverythingOn);
    const std::string after = gateText();
    folder.remove();

    std::fprintf(stderr, "\nREPORT gate=%s agree=%d evaluations=%d after=%s\n", firstAnswers.front().c_str(),
                 agree ? 1 : 0, gEvaluations.load(), after.c_str());
    std::fflush(stderr);
    std::exit(0);
}

struct Scenario {
    const char* name;
    const char* document; // null: no file for the domain
    const char* report;
    bool logs;
};

void expectScenario(const Scenario& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Zelt::Test::TemporaryFolder folder;
    Zelt::Test::ScopedEnvironment directory("ZELT_PREFERENCES_DIR", folder.path().string());
    if (scenario.document) folder.write(kDomainFile, scenario.document);

    const auto logged =
        AllOf(HasSubstr("DebugSnapshotTests.cpp:"), HasSubstr(":Scenario level one, evaluation 1\n"),
              HasSubstr("plain print at level two\n"));
    const auto silent = AllOf(Not(HasSubstr(":Scenario ")), Not(HasSubstr("plain print")));
    if (scenario.logs)
        EXPECT_EXIT(runScenario(folder), ::testing::ExitedWithCode(0),
                    AllOf(HasSubstr(scenario.report), logged, Not(HasSubstr("level nine"))))
            << scenario.name;
    else
        EXPECT_EXIT(runScenario(folder), ::testing::ExitedWithCode(0),
                    AllOf(HasSubstr(scenario.report), silent))
            << scenario.name;
}

} // namespace

// The snapshot each child loads decides every answer; rewriting the domain afterwards (with a
// document that would open every level and clear the break flag) changes none of them.
TEST(DebugSnapshot, IsLoadedOncePerProcessAndKeptWhateverTheDomainDoesLater) {
    const Scenario scenarios[] = {
        {"module at level 2",
         R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":2,"Zelt_Unit_Base.BreakOnFirstInstantiation":1})",
         "REPORT gate=1,1,0 break=1/1 agree=1 evaluations=1 after=1,1,0 break=1/1\n", true},
        {"global switch off",
         R"({"Debug":false,"Zelt_Unit_Tessel_Patch.Debug":9,"Zelt_Unit_Base.BreakOnFirstInstantiation":true})",
         "REPORT gate=0,0,0 break=1/1 agree=1 evaluations=0 after=0,0,0 break=1/1\n", false},
        {"no domain file", nullptr,
         "REPORT gate=0,0,0 break=0/0 agree=1 evaluations=0 after=0,0,0 break=0/0\n", false},
        {"domain does not parse", R"({"Debug":true,)",
         "REPORT gate=0,0,0 break=0/0 agree=1 evaluations=0 after=0,0,0 break=0/0\n", false},
        {"empty domain", "{}", "REPORT gate=0,0,0 break=0/0 agree=1 evaluations=0 after=0,0,0 break=0/0\n",
         false},
    };
    for (const Scenario& scenario : scenarios)
        expectScenario(scenario);
}
