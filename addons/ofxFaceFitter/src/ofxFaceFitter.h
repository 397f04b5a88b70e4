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

  // Loads "model/face.model", "model/face.tri" and "model/face.con" from the data folder.
  void setup();
  // Tracks one 8-bit grey or RGB frame; true when the face was found.
  virtual bool update(cv::Mat image);
  // The next update starts with face detection.
  void reset();

  bool getFound() const;
  virtual bool getVisibility(int i) const;
  virtual ofVec2f getImagePoint(int i) const;
  virtual ofVec3f getObjectPoint(int i) const;
  virtual ofVec3f getMeanObjectPoint(int i) const;
  virtual const cv::Mat& getObjectPointsMat() const;
  virtual ofRectangle getHaarRectangle() const;
  // The pose of the last fit attempt, also while the face is lost.
  virtual ofVec2f getPosition() const;
  virtual float getScale() const;
  virtual ofVec3f getOrientation() const;
  // Rz(roll) * Ry(yaw) * Rx(pitch) for column vectors.
  ofMatrix4x4 getRotationMatrix() const;

  std::vector<ofVec2f> getImagePoints() const;
  std::vector<ofVec3f> getObjectPoints() const;
  std::vector<ofVec3f> getMeanObjectPoints() const;

  ofPolyline getImageFeature(Feature feature) const;
  template <class T>
  ofPolyline getFeature(Feature feature, const std::vector<T>& points) const;
  static std::vector<int> getFeatureIndices(Feature feature);

  void setRescale(float rescale);
  void setIterations(int iterations);
  void setClamp(float clamp);
  void setTolerance(float tolerance);
  void setAttempts(int attempts);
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
