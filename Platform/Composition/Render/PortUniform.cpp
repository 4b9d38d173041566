/*
 * Reads a port's value into four floats and hands as many as the uniform's GL type takes to the
 * matching glUniform call.
 */
#include "Platform/Composition/Render/PortUniform.h"

#include "Platform/Composition/Document/CompositionPort.h"
#include "Platform/GL/GLApi.h"

namespace Zelt::Platform {

void setPortUniform(int32_t location, uint32_t glType, const Object* value) {
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    readCompositionComponents(value, c);
    switch (glType) {
    case GL_FLOAT:
        glUniform1f(location, c[0]);
        break;
    case GL_FLOAT_VEC2:
        glUniform2f(location, c[0], c[1]);
        break;
    case GL_FLOAT_VEC3:
        glUniform3f(location, c[0], c[1], c[2]);
        break;
    case GL_FLOAT_VEC4:
        glUniform4f(location, c[0], c[1], c[2], c[3]);
        break;
    case GL_INT:
    case GL_BOOL:
        glUniform1i(location, static_cast<GLint>(c[0]));
        break;
    case GL_UNSIGNED_INT:
        // Converting a negative float to unsigned is undefined in C++, so -2.0 is sent as 0, as is
        // NaN, which fails the comparison; 3.7 becomes 3.
        glUniform1ui(location, c[0] > 0.0f ? static_cast<GLuint>(c[0]) : 0u);
        break;
    default:
        break;
    }
}

} // namespace Zelt::Platform
