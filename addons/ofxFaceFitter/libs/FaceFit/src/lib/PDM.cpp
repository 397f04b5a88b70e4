#include "FaceFit/PDM.h"
