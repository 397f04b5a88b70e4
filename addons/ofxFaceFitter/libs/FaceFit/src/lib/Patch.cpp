#include "FaceFit/Patch.h"
