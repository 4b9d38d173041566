#pragma once
// The element's "settings" text, a GstStructure without its name ("intensity=0.5,
// tint=<1.0,0.8,0.6,1.0>"), as the dictionary of values the unit takes for the composition's
// inputs. Each value is typed by the input it names: numbers (or integers) for number and index
// inputs, a boolean, an array of three or four numbers for a color, of two for a point, a string.

#include "Platform/Composition/Composition.h"
#include "Platform/Core/Dictionary.h"

#include <string>

namespace Zelt::GStreamer {

// The dictionary, or null with the reason in `error` (the text that does not parse, an input the
// composition does not have, a value of the wrong type). An empty text gives an empty dictionary.
Platform::Ref<Platform::MutableDictionary> parseSettings(const Platform::Composition& composition,
                                                         const std::string& text, std::string* error);

} // namespace Zelt::GStreamer
