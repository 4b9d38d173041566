/*
 * Searches the driver's extension names one by one through glGetStringi, as core profiles no
 * longer offer the single combined string.
 */
#include "Platform/GL/GLExtensions.h"

#include "Platform/GL/GLApi.h"

namespace Zelt::Platform {

bool currentContextHasExtension(std::string_view name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension =
            reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        // Compares whole names; null entries are skipped.
        if (extension && name == extension) return true;
    }
    return false;
}

} // namespace Zelt::Platform
