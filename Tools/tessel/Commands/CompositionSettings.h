#pragma once
// The values given with --set KEY=VALUE, typed by the published inputs of the composition they
// are for: a number ("0.5"), an index ("3"), a boolean ("true", "false", "yes", "no", "on", "off",
// "1", "0"), a color ("r,g,b" or "r,g,b,a"), a point ("x,y") or a string (the text as it is).
// Numbers are clamped to the input's range as the renderer would.

#include "Platform/Composition/Composition.h"
#include "Platform/Core/Dictionary.h"

#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Tessel {

// The value for the port, or null with the reason in `error`.
Platform::Ref<Platform::Object> parseCompositionValue(const Platform::CompositionPort& port,
                                                      std::string_view text, std::string* error);

// A dictionary from input key to value. Throws ToolError, naming the assignment, for text that
// is not KEY=VALUE, a key the composition does not publish, an image input, or a value of the
// wrong type. `compositionName` is for the messages.
Platform::Ref<Platform::MutableDictionary>
parseCompositionSettings(const Platform::Composition& composition, const std::string& compositionName,
                         const std::vector<std::string>& assignments);

} // namespace Zelt::Tessel
