#pragma once
// The failure the command-line host reports to its user: one complete line of text. Every layer
// throws it with the whole message; the command line prints it after "tessel: " and exits with 1.

#include "Hosts/Common/HostError.h"

namespace Zelt::Tessel {

// The host library's failures are the tool's own.
using ToolError = Hosts::HostError;

// No frame came out of the units, so the output could not be written; the command adds why the
// compositions rendered none when it can find out.
class NoFramesOut : public ToolError {
public:
    using ToolError::ToolError;
};

// The run was asked to stop (Ctrl-C) at a point where no output can be finished; the command line
// exits with 130. A render loop does better to end and finish its output (RenderOutcome::interrupted).
class Interrupted : public ToolError {
public:
    Interrupted() : ToolError("interrupted") {}
};

} // namespace Zelt::Tessel
