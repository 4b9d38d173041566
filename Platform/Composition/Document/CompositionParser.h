#pragma once
// Reads a composition file into its checked document form: a JSON composition (any name but
// ".fs") or a bare ISF shader (".fs"). Everything that can be checked without GL is checked here:
// JSON syntax (with line and column), keys, classes, ports, literal types, references, the files
// named and their folder, ISF headers. Cycles are found when the graph is ordered (RenderPlan) and
// shaders are compiled by the renderer's programs.

#include "Platform/Composition/Document/CompositionModel.h"

#include <memory>
#include <string>
#include <string_view>

namespace Zelt::Platform {

// Null, and `error` set to one line naming the file and the fault, when the file cannot be used.
std::unique_ptr<CompositionDocument> parseCompositionFile(const std::string& path, std::string* error);

// The same for a JSON text that stands for the file at `path` (its folder resolves file names).
std::unique_ptr<CompositionDocument> parseCompositionText(std::string_view text, const std::string& path,
                                                          std::string* error);

} // namespace Zelt::Platform
