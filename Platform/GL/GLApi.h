#pragma once
// The OpenGL entry points, for code that issues GL calls on one of our contexts. Desktop GL 3.3
// core and newer through glvnd's libOpenGL, which the platform library links publicly. Every call
// belongs inside a GLContextGuard of the context it targets.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
