/*
 * Checks the text side of debug logging: the base name of a source path, the timestamp and the
 * complete line that WriteLogLine produces. Lines go to a MemoryStream, or to a captured standard
 * error for the ZELT_LOG_IF macro. Since the time of writing is unknown, afterTimestamp checks
 * only the layout of that part and returns the rest for an exact comparison. A counter with a side
 * effect shows whether the macro evaluated its arguments.
 */
#include "Utility/Zelt_Debug.h"
#include "tests/Utility/Debug/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

using namespace Zelt::Utility;

namespace {

// Everything the stream received; the stream is closed.
class MemoryStream {
public:
    // The stream keeps the addresses of mBuffer and mSize and fills them in later. Both are
    // declared before mStream, so their initial null and zero are in place before open_memstream
    // sees them.
    MemoryStream() : mStream(open_memstream(&mBuffer, &mSize)) {}
    ~MemoryStream() {
        close();
        // The buffer belongs to the caller of open_memstream, and may be freed only after the
        // stream is closed.
        std::free(mBuffer);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() const noexcept { return mStream; }
    std::string text() {
        // Closing flushes the stream and makes the buffer and size current; before that they may
        // lag behind what was written. Nothing can be written through stream() afterwards, but
        // text() may be called again.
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

constexpr size_t kTimestampLength = 24; // years of four digits

// "Www Mmm dd hh:mm:ss yyyy", day padded with a space.
bool isTimestamp(std::string_view text) {
    static constexpr std::string_view kWeekdays = "Sun Mon Tue Wed Thu Fri Sat ";
    static constexpr std::string_view kMonths = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
    if (text.size() != kTimestampLength) return false;
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    // Each name takes four characters with its space, so a real match starts at a multiple of 4:
    // "Wed " is found at 12. A piece that straddles two names, such as "un M" at 1, is turned down
    // by the remainder test.
    const size_t weekday = kWeekdays.find(text.substr(0, 4));
    const size_t month = kMonths.find(text.substr(4, 4));
    return weekday != std::string_view::npos && weekday % 4 == 0 && month != std::string_view::npos &&
           month % 4 == 0 && (text[8] == ' ' || digit(8)) && digit(9) && text[10] == ' ' && digit(11) &&
           digit(12) && text[13] == ':' && digit(14) && digit(15) && text[16] == ':' && digit(17) &&
           digit(18) && text[19] == ' ' && digit(20) && digit(21) && digit(22) && digit(23);
}

// What follows "timestamp " in a line, after checking the timestamp's layout.
std::string afterTimestamp(const std::string& line) {
    EXPECT_TRUE(line.size() > kTimestampLength &&
                isTimestamp(std::string_view(line).substr(0, kTimestampLength)))
        << line;
    // The check above does not end the function, so a short line has to leave here before it is
    // indexed at position 24.
    if (line.size() <= kTimestampLength) return {};
    EXPECT_EQ(line[kTimestampLength], ' ');
    return line.substr(kTimestampLength + 1);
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
    // A path that ends in a slash gives an empty name, which is the position of the terminating
    // null; that is why the upper bound below includes path + length.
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
    // Null gives an empty string rather than null, so the result can be printed directly.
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
        // Months count from 0 and years from 1900, so 5 and 126 mean June 2026. The day 3 is
        // padded with a space and the hour 9 with a zero.
        EXPECT_STREQ(FormatDebugTimestamp(c.time).data(), c.expected);
        // The C library's own rendering, less the newline.
        char reference[64];
        ASSERT_TRUE(asctime_r(&c.time, reference));
        EXPECT_EQ(std::string(reference), std::string(c.expected) + "\n");
    }

    // Copied within the same expression, so the text does not depend on how long the returned
    // object lives.
    const std::string now = DebugTimestamp().data();
    EXPECT_TRUE(isTimestamp(now)) << now;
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
    // The lengths surround the limit: 1022 and 1023 arrive whole, while 1024 and 5000 both leave
    // 1023 characters. The closing newline is not part of the count and survives the cut.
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
        // The argument would raise the counter if it were evaluated, so a count of 0 shows that a
        // closed statement skips its arguments as well as its output.
        ZELT_LOG_IF(false, "Closed", "%d", evaluated());
        EXPECT_EQ(capture.finish(), "");
    }
    EXPECT_EQ(gEvaluations, 0);

    Zelt::Test::StderrCapture capture;
    // Must stay directly above the statement, since the log line carries the line number at which
    // the macro stands.
    const int line = __LINE__ + 1;
    ZELT_LOG_IF(true, "Open", "evaluation %d", evaluated());
    const std::string written = capture.finish();
    EXPECT_EQ(gEvaluations, 1);
    EXPECT_EQ(afterTimestamp(written),
              "DebugLogLineTests.cpp:" + std::to_string(line) + ":Open evaluation 1\n");
}
