// A synthetic face drawn with OpenCV primitives, and a complete tracking model
// (shape model, patch experts, Haar cascade, failure check, placement) learnt
// from its own renderings, so that the tracker can be run end to end on it.
// Everything is deterministic: two instances hold the same model and draw the
// same frames.
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/PDM.h"
#include "ModelWriter.h"

namespace facegen {

// Exactly the tracker's pose vector: pixels per model unit, pitch, yaw and
// roll in radians, image position of the model origin in frame pixels.
struct Pose {
  double scale, pitch, yaw, roll, x, y;
};

// Eyes 1 open .. 0 closed; mouth 0 closed .. 1 open.
struct Expression {
  double leftEye = 1, rightEye = 1, mouth = 0;
};

// Face about 200 pixels wide, upright, centred in a 640 x 480 frame.
Pose FrontalPose();

// A 12-second performance at 30 frames per second, for frame n (looped):
// eyes open, then the left eye of the frame (landmarks 36 to 41) closed for
// 2 seconds, the mouth opening in steps, open, closing again, and closed
// from then on (3.2 seconds, and 2 more as the next round begins).
constexpr int kPerformanceFrames = 360;
Expression Performance(int n);

// The pose as the tracker's 6 x 1 double pglobl.
cv::Mat PoseVector(const Pose& pose);

// The frame as the tracker wants it: 8-bit grey from the RGB rendering.
cv::Mat Grey(const cv::Mat& rgb);

class SyntheticFace : public modelwriter::ModelSet {
 public:
  // Mode order of the shape model; the first three follow Expression.
  enum Mode { LEFT_EYE, RIGHT_EYE, MOUTH, BROWS, SMILE, JAW_WIDTH, MODES };

  static constexpr int n = 66;
  static constexpr int support = 11;  // patch template size in reference units

  // Learns the tracking model from the face's renderings: a few seconds.
  SyntheticFace();
  // Only what drawing needs (shape model, topology, background): no patch
  // experts, detector, checkers or placement, so no model files to write.
  static SyntheticFace Drawing();

  // The model set has one frontal view; rshape is the mean shape's x and y.
  FACEFIT::PDM shape;  // model matrices only

  cv::Mat Shape2D(const Pose& pose, const Expression& expr) const;
  cv::Mat Render(const Pose& pose, const Expression& expr, cv::Size size = cv::Size(640, 480)) const;
  cv::Mat Background(cv::Size size = cv::Size(640, 480)) const;
  cv::Mat LocalParams(const Expression& expr) const;

  // The box the cascade was trained to report around the face, frame pixels.
  cv::Rect2d FaceBox(const Pose& pose, const Expression& expr) const;

 private:
  explicit SyntheticFace(bool learn);

  // A frame the model is learnt from, with its true shape.
  struct Sample {
    Pose pose;
    Expression expr;
    cv::Mat grey, shape;
  };

  // The background at a size, drawn afresh.
  static cv::Mat scene(cv::Size size);
  // 3n x 1 displacement of the mean for an expression, before projection
  // onto the modes.
  cv::Mat displacement(const Expression& expr) const;
  void buildShapeModel();
  void buildTopology();
  std::vector<Sample> samples(const std::vector<Pose>& poses, const std::vector<Expression>& exprs) const;
  void learnExperts(const std::vector<Sample>& training);
  void learnDetector(const std::vector<Sample>& training);
  void learnChecker(const std::vector<Sample>& training);
  void fitPlacement(const std::vector<Sample>& training);

  std::vector<cv::Mat> designs_;  // 3n x 1 direction of each mode, per unit of its control
  cv::Mat forehead_;              // K x 3 model points closing the skin above the jaw's ends
  cv::Mat background_;            // the background at the usual frame size, drawn once
};

}  // namespace facegen
