#pragma once

// GLEW has to come before any other GL header; every kit header that needs GL
// names or constants includes this one.
#include <GL/glew.h>
#include <GL/glu.h>
