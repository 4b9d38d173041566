#pragma once
// Sets the uniform that a value port of a patch feeds, from the port's current value: a Number,
// Boolean or an Array of numbers, read as up to four components (see readCompositionComponents)
// and written as the uniform's GL type (float, vec2 to vec4, int, bool, uint). Other types are
// left alone. Needs the program in use.

#include "Platform/Core/Object.h"

#include <cstdint>

namespace Zelt::Platform {

void setPortUniform(int32_t location, uint32_t glType, const Object* value);

} // namespace Zelt::Platform
