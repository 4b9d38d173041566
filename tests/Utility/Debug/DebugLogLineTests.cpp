#include "Utility/Zelt_Debug.h"
#include "tests/Utility/Debug/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

using namespace Zelt::Utility;

namespace {

// Everything the stream received; the stream is closed.
class MemoryStream {
public:
    MemoryStream() : mStream(open_memstream(&mBuffer, &mSize)) {}
    ~MemoryStream() {
        close();
        std::free(mBuffer);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() const noexcept { return mStream; }
    std::string text() {
        close();
        return std::string(mBuffer, mSize);
    }

private:
    void close() {
        if (mStream) std::fclose(mStream);
        mStream = nullptr;
    }
    char* mBuffer = nullptr;
    size_t mSize = 0;
    FILE* mStream;
};

const std::regex kTimestamp("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                            "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

// Splits "timestamp rest" after checking the timestamp's layout.
std::string afterTimestamp(const std::string& line) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(line, match, kTimestamp, std::regex_constants::match_continuous)) << line;
    if (match.empty() || line.size() <= static_cast<size_t>(match.length(0))) return {};
    EXPECT_EQ(line[static_cast<size_t>(match.length(0))], ' ');
    return line.substr(static_cast<size_t>(match.length(0)) + 1);
}

int gEvaluations = 0;
int evaluated() {
    return ++gEvaluations;
}

} // namespace

TEST(DebugText, SourceFileBaseNameIsThePartAfterTheLastSlash) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"Units/ZeltUBase/Zelt_Unit_Base.cpp", "Zelt_Unit_Base.cpp"},
        {"Zelt_Unit_Base.cpp", "Zelt_Unit_Base.cpp"},
        {"/abs/path/file.cpp", "file.cpp"},
        {"Utility/", ""},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const char* base = SourceFileBaseName(c.path);
        EXPECT_STREQ(base, c.expected) << c.path;
        // A position inside the argument, not a copy.
        EXPECT_GE(base, c.path);
        EXPECT_LE(base, c.path + std::char_traits<char>::length(c.path));
    }
    EXPECT_STREQ(SourceFileBaseName(nullptr), "");
}

TEST(DebugText, TimestampHasTheLayoutOfAsctimeWithoutItsNewline) {
    struct Case {
        std::tm time;
        const char* expected;
    };
    // tm fields: sec, min, hour, mday, mon, year (since 1900), wday.
    const Case cases[] = {
        {{5, 4, 9, 3, 5, 126, 3}, "Wed Jun  3 09:04:05 2026"},
        {{59, 59, 23, 31, 11, 99, 5}, "Fri Dec 31 23:59:59 1999"},
        {{0, 0, 0, 1, 0, 70, 4}, "Thu Jan  1 00:00:00 1970"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FormatDebugTimestamp(c.time).data(), c.expected);
        // The C library's own rendering, less the newline.
        char reference[64];
        ASSERT_TRUE(asctime_r(&c.time, reference));
        EXPECT_EQ(std::string(reference), std::string(c.expected) + "\n");
    }

    const std::string now = DebugTimestamp().data();
    EXPECT_EQ(now.size(), 24u) << now;
    EXPECT_TRUE(std::regex_match(now, kTimestamp)) << now;
}

TEST(DebugLogLine, HasTheFiveFieldLayout) {
    MemoryStream out;
    WriteLogLine(out.stream(), "/src/Units/ZeltUBase/Zelt_Unit_Base.cpp", 412, "RenderBus", "value %d, %s", 7,
                 "text");
    const std::string line = out.text();
    EXPECT_EQ(afterTimestamp(line), "Zelt_Unit_Base.cpp:412:RenderBus value 7, text\n");
}

TEST(DebugLogLine, PrintsTabsAndLeadingNewlinesUnchanged) {
    MemoryStream out;
    WriteLogLine(out.stream(), "Zelt_VoskThread.cpp", 9, "LogDebugSignalCount",
                 "\nThread Signal Count: %ld %d\t|", 12L, 3);
    EXPECT_EQ(afterTimestamp(out.text()),
              "Zelt_VoskThread.cpp:9:LogDebugSignalCount \nThread Signal Count: 12 3\t|\n");
}

TEST(DebugLogLine, CutsTheMessageAt1023Characters) {
    for (const size_t length : {1022u, 1023u, 1024u, 5000u}) {
        const std::string message(length, 'x');
        MemoryStream out;
        WriteLogLine(out.stream(), "a/b.cpp", 1, "Op", "%s", message.c_str());
        const std::string expected = "b.cpp:1:Op " + std::string(std::min<size_t>(length, 1023), 'x') + "\n";
        EXPECT_EQ(afterTimestamp(out.text()), expected) << length;
    }
}

TEST(DebugLogLine, ConditionalStatementFormatsOnlyWhenEnabled) {
    gEvaluations = 0;
    {
        Zelt::Test::StderrCapture capture;
        ZELT_LOG_IF(false, "Closed", "%d", evaluated());
        EXPECT_EQ(capture.finish(), "");
    }
    EXPECT_EQ(gEvaluations, 0);

    Zelt::Test::StderrCapture capture;
    const int line = __LINE__ + 1;
    ZELT_LOG_IF(true, "Open", "evaluation %d", evaluated());
    const std::string written = capture.finish();
    EXPECT_EQ(gEvaluations, 1);
    EXPECT_EQ(afterTimestamp(written),
              "DebugLogLineTests.cpp:" + std::to_string(line) + ":Open evaluation 1\n");
}
