#include "Tools/tessel/CommandLine.h"

int main(int argc, char** argv) {
    return Zelt::Tessel::runCommandLine(argc, argv);
}
