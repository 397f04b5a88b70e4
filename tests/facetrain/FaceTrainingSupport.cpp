/*
 * Builds a tool face from the drawn synthetic face: its grey rendering at the frontal pose rolled
 * by `roll`, and its landmarks.
 */
#include "FaceTrainingSupport.h"

#include "SyntheticFace.h"

namespace facetraintest {

facetrain::Face SyntheticFace(double roll) {
  const facegen::SyntheticFace face = facegen::SyntheticFace::Drawing();
  facegen::Pose pose = facegen::FrontalPose();
  pose.roll = roll;
  return {"synthetic", facegen::Grey(face.Render(pose, {})), face.Shape2D(pose, {})};
}

}  // namespace facetraintest
