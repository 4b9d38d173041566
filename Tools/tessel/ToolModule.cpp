// The tool's one entry point, which the tessel program calls once it has loaded the module.
#include "Tools/tessel/Commands/CommandLine.h"

extern "C" __attribute__((visibility("default"))) int zeltTesselMain(int argc, char** argv) {
    return Zelt::Tessel::runCommandLine(argc, argv);
}
