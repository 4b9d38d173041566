#pragma once
// The failure the command-line host reports to its user: one complete line of text. Every layer
// throws it with the whole message; the command line prints it after "tessel: " and exits with 1.

#include <stdexcept>
#include <string>

namespace Zelt::Tessel {

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run was asked to stop (Ctrl-C) at a point where no output can be finished; the command line
// exits with 130. A render loop does better to end and finish its output (RenderOutcome::interrupted).
class Interrupted : public ToolError {
public:
    Interrupted() : ToolError("interrupted") {}
};

} // namespace Zelt::Tessel
