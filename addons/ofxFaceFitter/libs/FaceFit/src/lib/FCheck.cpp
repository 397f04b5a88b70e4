#include "FaceFit/FCheck.h"
