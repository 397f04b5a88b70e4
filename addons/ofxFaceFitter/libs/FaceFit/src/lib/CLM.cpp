#include "FaceFit/CLM.h"
