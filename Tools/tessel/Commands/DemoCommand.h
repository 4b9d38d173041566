#pragma once
// tessel demo: the built-in test pattern through bundled compositions (a sepia tone, then a
// vignette, by default), written as a contact sheet of 4 x 3 frames spread over the run and as a
// YUV4MPEG2 file, with the frame rate printed.

#include "Tools/tessel/Commands/UnitArguments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelt::Tessel {

struct DemoCommandOptions {
    std::string folder = "tessel-demo";
    // Empty: the default chain.
    std::vector<UnitArguments> units;
    int64_t frames = 90;
    std::string size = "640x360";
    bool quiet = false;
    int verbosity = 0;
    // -y replaces the files of an earlier demo in the folder; -n never does.
    bool overwrite = false;
    bool neverOverwrite = false;
};

inline constexpr char kDemoContactSheetName[] = "contact-sheet.png";
inline constexpr char kDemoVideoName[] = "demo.y4m";

// Throws ToolError; returns the exit status.
int runDemoCommand(const DemoCommandOptions& options);

} // namespace Zelt::Tessel
