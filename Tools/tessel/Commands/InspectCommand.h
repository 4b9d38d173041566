#pragma once
// tessel inspect: what a composition offers: its description, protocols, published inputs with
// their types, defaults and ranges, its outputs and its patch tree with class names.

#include "Platform/Composition/Composition.h"

#include <cstdio>
#include <string>

namespace Zelt::Tessel {

// Writes the report of a loaded composition.
void printCompositionReport(FILE* out, const Platform::Composition& composition);
// A value as --set takes it: "0.5", "true", "1,0.8,0.6,1", "\"text\"".
std::string formatCompositionValue(const Platform::Object* value);

// Throws ToolError with the loader's reason when the composition does not load; returns the exit
// status.
int runInspectCommand(const std::string& composition);

} // namespace Zelt::Tessel
