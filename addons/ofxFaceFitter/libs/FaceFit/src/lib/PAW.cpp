#include "FaceFit/PAW.h"
