// Shared by the face model tool's tests: the synthetic face as a tool face.
#pragma once

#include "FaceTraining.h"

namespace facetraintest {

// The synthetic face in its frontal pose, rolled by `roll` radians: its
// rendering (8-bit grey, kFrame) and its 2n x 1 shape in the frame's pixels.
facetrain::Face SyntheticFace(double roll = 0);

}  // namespace facetraintest
