// The face tracker for the application: loads the model from the data folder,
// tracks camera frames and answers in the kit's types.
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/Tracker.h"
#include "ofMatrix4x4.h"
#include "ofPolyline.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"

class ofxFaceFitter {
 public:
  // Landmark groups of the 66-point model.
  enum Feature {
    LEFT_BROW,
    RIGHT_BROW,
    LEFT_EYE,
    RIGHT_EYE,
    LEFT_JAWLINE,
    RIGHT_JAWLINE,
    JAWLINE,
    MOUTH_OUTER,
    MOUTH_INNER,
    NOSE_RIDGE,
    NOSE_BOTTOM,
    OUTLINE,
    ALL_POINTS
  };

  ofxFaceFitter();

  // The fit's settings until a setter changes them: the search windows while
  // the face is lost (largest first) and while it is tracked, the iterations
  // per window, the shape parameters' limit (square roots of eigenvalues) and
  // the convergence tolerance. The face model tool fits with these too.
  static const std::vector<int> kRecoveryWindows, kTrackingWindows;
  static constexpr int kIterations = 10;
  static constexpr double kClamp = 3.0, kTolerance = 0.01;

  // Landmark indices i run from 0 to n - 1, n the model's landmark count (66
  // with our model files, 0 before setup). Image points, boxes, positions and
  // scales are in pixels of the frame handed to update (the tracker's results
  // divided by rescale); object points are in model units, without pose.

  // Loads "model/face.model", "model/face.tri" and "model/face.con" from the
  // data folder; a missing or broken file ends the process in its reader.
  // Leaves the face lost, the window lists set.
  void setup();
  // Tracks one 8-bit grey, RGB or RGBA frame (any other type counts as no
  // face); true when the face was found. Call after setup.
  virtual bool update(cv::Mat image);
  // The next update starts with face detection; the found flag stays as it is.
  void reset();
  // The fit the tracker holds (its fitted shape and the model's parameters)
  // taken as the found face, as update takes a successful track: for a fit
  // made without update, by a program that drives the tracker itself.
  void takeFit();

  // Whether the last update found the face.
  bool getFound() const;
  // Whether landmark i is visible in the view of the last fit; false while lost.
  virtual bool getVisibility(int i) const;
  // Landmark i in frame pixels; (0, 0) while lost.
  virtual ofVec2f getImagePoint(int i) const;
  // Landmark i of the fitted shape in model units; (0, 0, 0) while lost.
  virtual ofVec3f getObjectPoint(int i) const;
  // Landmark i of the model's mean shape in model units, lost or not.
  virtual ofVec3f getMeanObjectPoint(int i) const;
  // The fitted shape in model units (3n x 1 double: all x, all y, all z), as
  // the last successful fit left it, also while lost.
  virtual const cv::Mat& getObjectPointsMat() const;
  // The detector's last box in frame pixels, also while lost (empty before any detection).
  virtual ofRectangle getHaarRectangle() const;
  // The pose of the last fit attempt, also while the face is lost:
  // where the model's origin lands, in frame pixels,
  virtual ofVec2f getPosition() const;
  // the model's scale, frame pixels per model unit,
  virtual float getScale() const;
  // (pitch, yaw, roll) in radians,
  virtual ofVec3f getOrientation() const;
  // and its rotation, Rz(roll) * Ry(yaw) * Rx(pitch) for column vectors (no translation).
  ofMatrix4x4 getRotationMatrix() const;

  // n entries each, from the single-point getters above (zeros while lost);
  // empty before setup.
  std::vector<ofVec2f> getImagePoints() const;
  std::vector<ofVec3f> getObjectPoints() const;
  std::vector<ofVec3f> getMeanObjectPoints() const;

  // The feature's landmarks of points (n entries) as a polyline, closed for
  // the eyes, the lips and the outline; empty while lost or for a value
  // outside Feature. Invisible landmarks are left out unless useInvisible.
  ofPolyline getImageFeature(Feature feature) const;
  template <class T>
  ofPolyline getFeature(Feature feature, const std::vector<T>& points) const;
  // The landmark indices of a feature, in drawing order; empty outside Feature.
  static std::vector<int> getFeatureIndices(Feature feature);

  // Each stores its value for the next update. rescale must be positive: every
  // frame is scaled by it before tracking.
  void setRescale(float rescale);
  // Iterations of each optimisation pass.
  void setIterations(int iterations);
  // The shape parameters' limit, in square roots of their eigenvalues.
  void setClamp(float clamp);
  // The fit's convergence tolerance.
  void setTolerance(float tolerance);
  // Track calls per update at most, until one succeeds.
  void setAttempts(int attempts);
  // Whether feature polylines keep the landmarks the view marks invisible.
  void setUseInvisible(bool useInvisible);

 protected:
  void updateObjectPoints();
  // The number of landmarks of the loaded model; 0 before setup.
  int nPoints() const;

 public:
  static const int innerMouth[8];
  static const int faceOutline[27];

  bool faceLost;
  int viewIndex;
  bool checkFailure;
  double rescale;
  int redetectInterval;
  std::vector<int> trackingWindows, recoveryWindows;
  int iterations;
  int attempts;
  double clamp, tolerance;
  bool useInvisible;

  FACEFIT::Tracker tracker;
  cv::Mat tri, con;
  cv::Mat scaledFrame, grayFrame;
  cv::Mat objectPoints;
  int refusedType = -1;  // type of the last frame update refused; -1 after one it took
};

template <class T>
ofPolyline ofxFaceFitter::getFeature(Feature feature, const std::vector<T>& points) const {
  ofPolyline polyline;
  if (!getFound()) return polyline;
  for (int k : getFeatureIndices(feature))
    if (useInvisible || getVisibility(k)) polyline.addVertex(points[k].x, points[k].y, 0);
  switch (feature) {
    case LEFT_EYE:
    case RIGHT_EYE:
    case MOUTH_OUTER:
    case MOUTH_INNER:
    case OUTLINE:
      polyline.close();
      break;
    default:
      break;
  }
  return polyline;
}
