#include "Tools/tessel/Run/OutputFinish.h"

#include "Tools/tessel/ToolError.h"

namespace Zelt::Tessel {

void finishOutput(FrameSink& sink) {
    sink.commit();
}

std::string finishPartialOutput(FrameSink& sink) noexcept {
    try {
        finishOutput(sink);
        return sink.description();
    } catch (...) {
        // Without a frame (or with a sink that cannot finish) the temporary output goes with the
        // sink, and the failure that stopped the run is the one to report.
        return {};
    }
}

std::string keptOutputNote(const std::string& kept) {
    return kept.empty() ? std::string() : "; the frames rendered before it were kept: " + kept;
}

} // namespace Zelt::Tessel
