#pragma once
// Sends standard error into a temporary file for the life of the object, so that a test can read
// back what a log statement wrote.

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace Zelt::Test {

class StderrCapture {
public:
    StderrCapture() : mFile(std::tmpfile()) {
        if (!mFile) throw std::runtime_error("tmpfile failed");
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(mFile), STDERR_FILENO);
    }
    ~StderrCapture() {
        finish();
        std::fclose(mFile);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and returns what was written to it meanwhile.
    std::string finish() {
        if (mSaved >= 0) {
            std::fflush(stderr);
            ::dup2(mSaved, STDERR_FILENO);
            ::close(mSaved);
            mSaved = -1;
            std::rewind(mFile);
            char chunk[4096];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, mFile)) > 0)
                mText.append(chunk, got);
        }
        return mText;
    }

private:
    std::FILE* mFile;
    int mSaved = -1;
    std::string mText;
};

} // namespace Zelt::Test
