// Whole-file reads that accept regular files only, without ever waiting on what stands in a
// file's place.

#include "Platform/Core/RegularFile.h"
#include "tests/Support/FifoWatch.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Zelt::Platform;
using Zelt::Test::TemporaryFolder;

TEST(RegularFile, ReadsRegularFilesAndRefusesEverythingElseWithTheReason) {
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    folder.write("text", "some text");
    // One byte over the limit of 100 set below, the smallest size that must be refused.
    folder.write("big", std::string(101, 'x'));
    fs::create_directory(folder.path() / "folder");
    fs::create_symlink(folder.path() / "text", folder.path() / "link");
    fs::create_directory(folder.path() / "inner");
    folder.write("inner/text", "inner text");
    fs::create_symlink(folder.path() / "inner", folder.path() / "linked-folder");
    struct Case {
        // Joined to the temporary folder, unless it starts with a slash as /dev/null does.
        const char* name;
        // Refusing covers links anywhere along the path, not just the last part:
        // linked-folder/text ends in a regular file but is refused because its folder is a link.
        bool refuseLink;
        const char* expected; // the text read, or a part of the refusal
        bool read;
    };
    const Case cases[] = {
        {"text", false, "some text", true},
        {"link", false, "some text", true},
        {"link", true, "is reached through a symbolic link", false},
        {"inner/text", true, "inner text", true},
        {"linked-folder/text", false, "inner text", true},
        {"linked-folder/text", true, "is reached through a symbolic link", false},
        {"missing", false, "No such file or directory", false},
        {"folder", false, "is a folder, not a regular file", false},
        {"big", false, "is larger than 100 bytes", false},
        {"/dev/null", false, "is a device, not a regular file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no setting carries over to the next.
        RegularFileOptions options;
        options.maximumSize = 100;
        options.refuseSymbolicLink = c.refuseLink;
        std::string error;
        // Resolved, as the callers that refuse links pass their paths.
        const std::string path =
            c.name[0] == '/' ? std::string(c.name) : (fs::canonical(folder.path()) / c.name).string();
        const auto bytes = readRegularFile(path, options, &error);
        if (c.read) {
            // Stops the test here on a failed read, because the next line dereferences the result.
            ASSERT_TRUE(bytes) << error;
            EXPECT_EQ(*bytes, c.expected);
        } else {
            EXPECT_FALSE(bytes);
            // Looks for a fragment, which leaves the rest of the message free to change.
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
    }

    // A FIFO is refused at once, not waited on for a writer.
    Zelt::Test::FifoWatch fifo(folder.path() / "fifo");
    std::string error;
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and
    // nobody does here. A plain open followed by a type check would therefore hang before it could
    // refuse, which is why both the result and the watch are examined.
    EXPECT_FALSE(readRegularFile(folder.file("fifo"), {}, &error));
    EXPECT_FALSE(fifo.readerWaited()) << "the reader waited in open() for a writer of the FIFO";
    EXPECT_NE(error.find("is a FIFO, not a regular file"), std::string::npos) << error;
}
