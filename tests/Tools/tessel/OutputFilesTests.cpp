// Output files move into place on commit, and only onto a name that was taken when they were
// added: a file that appears under a free name in the meantime is left as it is.

#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/ToolError.h"
#include "tests/Support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Zelt::Tessel;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(OutputFileSets, MoveIntoPlaceOnlyOverWhatWasThereWhenAdded) {
    struct Case {
        const char* name;
        bool before;    // a file at the final name when it is added
        bool meanwhile; // one written there while the output is being written
        bool committed;
    };
    const Case cases[] = {
        {"fresh", false, false, true},
        {"replaced", true, false, true},
        {"replaced-again", true, true, true},
        {"appeared", false, true, false},
    };
    for (const Case& c : cases) {
        Zelt::Test::TemporaryFolder folder;
        const std::string final = folder.file(c.name);
        if (c.before) writeFile(final, "before");
        {
            OutputFiles files;
            const std::string temporary = files.add(final);
            EXPECT_NE(temporary, final);
            writeFile(temporary, "output");
            if (c.meanwhile) writeFile(final, "meanwhile");
            if (c.committed) {
                EXPECT_NO_THROW(files.commit()) << c.name;
            } else {
                try {
                    files.commit();
                    ADD_FAILURE() << c.name << " was committed over a file that appeared";
                } catch (const ToolError& error) {
                    EXPECT_THAT(error.what(), HasSubstr(final + " appeared while the output was written"));
                }
            }
        }
        EXPECT_EQ(contents(final), c.committed ? "output" : "meanwhile") << c.name;
        // Nothing temporary stays behind either way.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
            << c.name;
    }
}
