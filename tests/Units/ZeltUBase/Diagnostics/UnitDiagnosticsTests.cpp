// The debug preferences are read once per process, so every case runs in a child process of its
// own (the thread-safe death-test style re-executes this binary) over a preferences folder made
// for it.

#include "Platform/Core/Number.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "Units/ZeltUPublic/OtherBases/ZeltUOneToOneBase.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// InChild writes this file into the folder that ZELT_PREFERENCES_DIR names.
const std::string kDomainFile = std::string(ZELT_PREFERENCES_DOMAIN) + ".json";

// volatile sig_atomic_t is the type the language lets a signal handler write.
volatile std::sig_atomic_t gBreaks = 0;

void CountBreak(int) {
    gBreaks = gBreaks + 1;
}

// Constructs units on several threads at once, then more on this one, and reports the breaks.
[[noreturn]] void ConstructUnitsAndReport() {
    // Installed before the first unit is constructed: by default SIGTRAP ends the process, whereas
    // this handler counts the break and lets the run go on.
    struct sigaction action {};
    action.sa_handler = &CountBreak;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, nullptr);
    std::vector<std::thread> threads;
    // Four threads compete to construct the first unit of the process, so the check for the first
    // one has to hold under concurrency. With the three below, seven units are built and at most
    // one may break.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { Zelt::Test::ProbeUnit unit(nullptr); });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 3; ++i)
        Zelt::Test::ProbeUnit unit(nullptr);
    // The leading newline starts the report on a line of its own, whatever was logged before it.
    std::fprintf(stderr, "\nREPORT breaks=%d\n", static_cast<int>(gBreaks));
    std::fflush(stderr);
    std::exit(0);
}

// Runs every path of the framework that logs, then reports.
[[noreturn]] void RunLoggingPathsAndReport() {
    // Makes the host object creation inside the factory fail with -7, which the factory passes on
    // as its status.
    HostObject::setCreateFailureForTesting(-7);
    HostObject* object = nullptr;
    const int32_t refused = ZeltUnitFactory(nullptr, &Zelt::Test::kEffectDescription, &object);
    // Cleared again before HostedUnit below needs a host object of its own.
    HostObject::setCreateFailureForTesting(0);

    Zelt::Test::ProbeUnit probe(nullptr);
    // Scope 4 lies past the last scope, 3. The error thrown for it is logged and comes back as
    // -67445 in the report.
    const int32_t scope = TranslateExceptions([&] { return probe.CreateElement(4, 0) ? 0 : 1; });

    // Created before the unit, so that the fake time is already in force when the unit is
    // constructed.
    Zelt::Test::FakeClock clock;
    Zelt::Test::HostedUnit<ZeltUOneToOneBase> unit;
    auto settings = MutableDictionary::create();
    // Level 0 without a client detaches monitoring, which logs that the connection was set to NULL
    // and returns 0.
    settings->set("level", Number::fromInt(0));
    const int32_t detached =
        unit.table()->setProperty(unit.get(), kZeltUnitProperty_MonitorClient, 0, 0, settings.get(), 8);

    auto client = RemoteMonitorClient::create([](const Dictionary&) {});
    // Each transmission now fails. The render below logs that but still returns 0, so a broken
    // monitor does not stop the stream.
    client->setFailureForTesting(-1);
    settings->set("level", Number::fromInt(1));
    settings->set("remoteclient", client.get());
    settings->set("queue", String::create("queue").get());
    settings->set("index", Number::fromInt(0));
    settings->set("designation", Number::fromInt(0));
    const int32_t attached =
        unit.table()->setProperty(unit.get(), kZeltUnitProperty_MonitorClient, 0, 0, settings.get(), 8);
    const InputCallback callback{[](void*, uint32_t, uint32_t, uint32_t* flags, SampleBuffer** sample) {
                                     *flags = 0;
                                     *sample = Zelt::Test::MakeSample(nullptr).detach();
                                     return 0;
                                 },
                                 nullptr};
    unit.table()->setProperty(unit.get(), kZeltUnitProperty_InputCallback, 1, 0, &callback, sizeof callback);
    // Past the first monitor time, which lies within a second of the unit's construction.
    clock.advance(2'000'000'000);
    uint32_t flags = 0;
    SampleBuffer* sample = nullptr;
    // ZeltUOneToOneBase has no hook of its own that emits, so the pulled sample is released inside
    // the render, which is the path that logs "releasing".
    const int32_t rendered = unit.table()->render(unit.get(), 0, 0, &flags, &sample);

    std::fprintf(stderr, "\nREPORT refused=%d scope=%d detached=%d attached=%d rendered=%d\n", refused, scope,
                 detached, attached, rendered);
    std::fflush(stderr);
    // std::exit does not destroy the locals of this function, so no teardown output follows the
    // report.
    std::exit(0);
}

// Runs the scenario in a child process and matches the text it writes to stderr. A null document
// leaves the folder empty, which stands for a user without preferences.
void InChild(const char* document, void (*scenario)(),
             const ::testing::Matcher<const std::string&>& expected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-executed child runs the test up to the death test statement, so it passes through
    // these lines too. Folder, variable and file must be in place before EXPECT_EXIT, because the
    // scenario reads the preferences just once.
    Zelt::Test::TemporaryFolder folder;
    Zelt::Test::ScopedEnvironment directory("ZELT_PREFERENCES_DIR", folder.path().string());
    if (document) folder.write(kDomainFile, document);
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), expected)
        << (document ? document : "no preferences");
}

} // namespace

TEST(UnitDiagnostics, OnlyTheFirstUnitOfTheProcessBreaksAndOnlyWhenAsked) {
    InChild(R"({"Zelt_Unit_Base.BreakOnFirstInstantiation":true})", &ConstructUnitsAndReport,
            HasSubstr("REPORT breaks=1\n"));
    // The number 1 counts as true, and the general "Debug" switch has no say over the break.
    InChild(R"({"Debug":false,"Zelt_Unit_Base.BreakOnFirstInstantiation":1})", &ConstructUnitsAndReport,
            HasSubstr("REPORT breaks=1\n"));
    InChild(R"({"Zelt_Unit_Base.BreakOnFirstInstantiation":false})", &ConstructUnitsAndReport,
            HasSubstr("REPORT breaks=0\n"));
    InChild(nullptr, &ConstructUnitsAndReport, HasSubstr("REPORT breaks=0\n"));
}

TEST(UnitDiagnostics, TheFrameworkLogsUnderItsModuleKeysAtLevelOne) {
    // Both the logging and the silent runs must give this same report, so switching the logs on or
    // off cannot change a status.
    const char* report = "REPORT refused=-7 scope=-67445 detached=0 attached=0 rendered=0\n";
    InChild(
        R"({"Debug":true,"Zelt_DefaultModule.Debug":1,"Zelt_Unit_Base.Debug":1,"Zelt_Unit_OneToOneBase.Debug":1})",
        &RunLoggingPathsAndReport,
        AllOf(HasSubstr("result\n"), HasSubstr("kZeltUnitErr_InvalidScope\n"),
              HasSubstr(":DispatchSetProperty set connection to NULL\n"),
              HasSubstr(":DoRender TRANSMIT FAIL!\n"), HasSubstr(":RenderBus releasing 0x"),
              HasSubstr(report)));
    // The report is required here as well: without it, a child that skipped the logging paths
    // would pass as silent.
    const auto silent = AllOf(Not(HasSubstr("result\n")), Not(HasSubstr("kZeltUnitErr_InvalidScope")),
                              Not(HasSubstr("set connection")), Not(HasSubstr("TRANSMIT")),
                              Not(HasSubstr("releasing")), HasSubstr(report));
    // "Debug" set to false silences the modules even though each of their own keys is 1.
    InChild(
        R"({"Debug":false,"Zelt_DefaultModule.Debug":1,"Zelt_Unit_Base.Debug":1,"Zelt_Unit_OneToOneBase.Debug":1})",
        &RunLoggingPathsAndReport, silent);
    // With "Debug" on, a module still stays silent when its key is 0 or, as for the other two
    // here, absent.
    InChild(R"({"Debug":true,"Zelt_Unit_Base.Debug":0})", &RunLoggingPathsAndReport, silent);
}
