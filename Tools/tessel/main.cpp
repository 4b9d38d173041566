#include "Tools/tessel/Commands/CommandLine.h"

int main(int argc, char** argv) {
    return Zelt::Tessel::runCommandLine(argc, argv);
}
