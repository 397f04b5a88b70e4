#include "FaceFit/FDet.h"
