#include "cvhaar/cvhaar.h"
