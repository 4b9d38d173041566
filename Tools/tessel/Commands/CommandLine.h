#pragma once
// The tessel command line: "tessel [-v LEVEL] render|demo|inspect ...". Usage errors exit with 2,
// failures with 1 after one line "tessel: <reason>" on standard error, an interrupted run with 130.

namespace Zelt::Tessel {

int runCommandLine(int argc, char** argv);

} // namespace Zelt::Tessel
