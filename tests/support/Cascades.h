// Detectors built in memory for tests that need detection to be predictable.
#pragma once

#include "ModelWriter.h"

namespace testsupport {

// A detector whose cascade is one stump over a `window` square that every
// window with contrast passes (the left half weighs double against the whole),
// so it finds a box in any textured frame and none in a flat one; it keeps
// every candidate (no neighbours needed).
modelwriter::Detector AcceptAllDetector(int window = 60, double scale = 1.0, int minsize = 0, double step = 1.25);

}  // namespace testsupport
