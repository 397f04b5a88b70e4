#include "FaceFit/Tracker.h"
