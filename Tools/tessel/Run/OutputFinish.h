#pragma once
// How a run ends its output, in one place: after the last frame, and also when the run stops
// early (Ctrl-C, or a failure after frames were written), so that what was rendered up to then is
// a complete, playable output rather than a thrown-away temporary file.

#include "Tools/tessel/Media/FrameSink.h"

#include <string>

namespace Zelt::Tessel {

// Finishes the output and moves it into place. Throws ToolError.
void finishOutput(FrameSink& sink);

// For a run that stops early: finishes what was written and says so for the user ("out.mp4
// (libx264, 12 frames)"), or returns an empty text when nothing could be kept (no frame was
// written, or finishing failed too). Never throws.
std::string finishPartialOutput(FrameSink& sink) noexcept;

// The end of the message of a failure that stopped a run: what finishPartialOutput kept, or
// nothing when it kept nothing.
std::string keptOutputNote(const std::string& kept);

} // namespace Zelt::Tessel
