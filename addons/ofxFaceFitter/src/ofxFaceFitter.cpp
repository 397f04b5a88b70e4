/*
 * Wraps a FACEFIT::Tracker for the application. setup loads the model, triangulation and
 * connection files and checks that every index in them names a landmark. update scales each frame
 * by rescale, turns it into 8-bit grey, and calls Track up to `attempts` times until one succeeds.
 * A success goes through takeFit, which records the view and rebuilds the 3D object points from
 * the shape model. The getters read the tracker's fitted shape and pose, dividing pixel values by
 * rescale so they refer to the frame the caller passed in.
 */
#include "ofxFaceFitter.h"

#include <opencv2/imgproc.hpp>

#include "FaceFit/IO.h"
#include "ofFileUtils.h"
#include "ofLog.h"
#include "ofMath.h"

// Recovery searches shrink from 11 to 7 over the passes; tracking, with a face already close, uses
// the smallest window only.
const std::vector<int> ofxFaceFitter::kRecoveryWindows = {11, 9, 7}, ofxFaceFitter::kTrackingWindows = {7};

const int ofxFaceFitter::innerMouth[8] = {48, 60, 61, 62, 54, 63, 64, 65};
// The brows run left to right (17 to 26), then the jaw runs back from 16 to 0, so the closed
// polyline goes once around the face.
const int ofxFaceFitter::faceOutline[27] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 16, 15, 14, 13,
                                            12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

namespace {

// Both ends are included: consecutive(17, 21) yields 17, 18, 19, 20, 21. If first > last, the
// result is empty.
std::vector<int> consecutive(int first, int last) {
  std::vector<int> indices;
  for (int i = first; i <= last; i++) indices.push_back(i);
  return indices;
}

// Every index of a triangulation (one triangle a row) or of a connection list
// (one connection a column) must name a landmark of the model.
void checkLandmarks(const cv::Mat& indices, const char* item, bool itemPerRow, int n, const std::string& path) {
  FACEFIT::IO::Source source(path.c_str());
  for (int i = 0; i < indices.rows; i++)
    for (int j = 0; j < indices.cols; j++) {
      const int index = indices.at<int>(i, j);
      // Valid indices are 0 to n - 1; with n = 66, an index of 66 fails.
      if (index < 0 || index >= n)
        FACEFIT::IO::Fail(__FILE__, __LINE__, "%s %d names landmark %d, outside the model's 0 to %d", item,
                          itemPerRow ? i : j, index, n - 1);
    }
}

}  // namespace

ofxFaceFitter::ofxFaceFitter()
    : faceLost(true),
      viewIndex(0),
      checkFailure(true),
      rescale(1.0),
      redetectInterval(-1),
      iterations(kIterations),
      attempts(1),
      clamp(kClamp),
      tolerance(kTolerance),
      useInvisible(true) {}

void ofxFaceFitter::setup() {
  trackingWindows = kTrackingWindows;
  recoveryWindows = kRecoveryWindows;
  const char* modelFile = "model/face.model";
  const char* triFile = "model/face.tri";
  const char* conFile = "model/face.con";
  // The check only logs; loading still goes ahead, so a missing file is left to the readers below.
  if (!ofFile(modelFile).exists() || !ofFile(triFile).exists() || !ofFile(conFile).exists())
    ofLogError("") << "Make sure you've placed the files face.model, face.tri and face.con in the data/model/ folder.";
  const std::string modelPath = ofToDataPath(modelFile), triPath = ofToDataPath(triFile),
                    conPath = ofToDataPath(conFile);
  tracker.Load(modelPath.c_str());
  tri = FACEFIT::IO::LoadTri(triPath.c_str());
  // This runs after tracker.Load, because nPoints counts the rows of the loaded model's fitted
  // shape.
  checkLandmarks(tri, "triangle", true, nPoints(), triPath);
  con = FACEFIT::IO::LoadCon(conPath.c_str());
  checkLandmarks(con, "connection", false, nPoints(), conPath);
}

bool ofxFaceFitter::update(cv::Mat image) {
  // Results go into fresh matrices: scaledFrame and grayFrame may still share
  // the pixels of an earlier caller's frame.
  if (rescale == 1.0) {
    scaledFrame = image;
  } else {
    cv::Mat scaled;
    // For example, 640 x 480 with rescale 0.5 gives 320 x 240. The int cast truncates, so rescale
    // 0.001 gives a width of 0.64 and an empty frame.
    const double width = image.cols * rescale, height = image.rows * rescale;
    // A frame scaled to nothing stays empty, and so holds no face.
    if (width >= 1 && height >= 1) cv::resize(image, scaled, cv::Size((int)width, (int)height), 0, 0, cv::INTER_LINEAR);
    scaledFrame = scaled;
  }
  const int type = scaledFrame.type();
  if (scaledFrame.dims <= 2 && type == CV_8UC1) {
    grayFrame = scaledFrame;
    refusedType = -1;
  } else if (scaledFrame.dims <= 2 && (type == CV_8UC3 || type == CV_8UC4)) {
    cv::Mat gray;
    // The conversion treats three- and four-channel frames as RGB and RGBA channel order.
    cv::cvtColor(scaledFrame, gray, type == CV_8UC3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    grayFrame = gray;
    refusedType = -1;
  } else {
    // Said once for a run of such frames: the worker fits the same one again and again.
    if (type != refusedType)
      ofLogError("ofxFaceFitter") << "update: refused a " << scaledFrame.dims << "-D frame of type "
                                  << cv::typeToString(type)
                                  << ": only 8-bit grey, RGB and RGBA images are tracked; it counts as no face";
    refusedType = type;
    grayFrame.release();  // never the previous frame
  }

  for (int attempt = 0; attempt < attempts; attempt++) {
    // The windows are chosen on every attempt, so once an attempt fails and sets faceLost, the
    // next attempt uses the recovery windows.
    std::vector<int> windows = faceLost ? recoveryWindows : trackingWindows;
    if (tracker.Track(grayFrame, windows, redetectInterval, iterations, clamp, tolerance, checkFailure) != 0) {
      // A frame count of -1 makes the next Track start with detection, as reset does.
      tracker._frameCount = -1;
      faceLost = true;
    } else {
      takeFit();
      break;
    }
  }
  // If attempts is 0 or less, the loop never runs and the previous found state is returned
  // unchanged.
  return !faceLost;
}

void ofxFaceFitter::reset() { tracker._frameCount = -1; }

void ofxFaceFitter::takeFit() {
  viewIndex = tracker._fitModel.GetViewIdx();
  faceLost = false;
  updateObjectPoints();
}

bool ofxFaceFitter::getFound() const { return !faceLost; }

// The fitted shape is a 2n x 1 column, all x values followed by all y values.
int ofxFaceFitter::nPoints() const { return tracker._fittedShape.rows / 2; }

bool ofxFaceFitter::getVisibility(int i) const {
  if (faceLost) return false;
  // Visibility comes from the view chosen at the last successful fit, one int flag per landmark.
  return tracker._fitModel._visibility[viewIndex].at<int>(i) != 0;
}

ofVec2f ofxFaceFitter::getImagePoint(int i) const {
  if (faceLost) return ofVec2f(0, 0);
  const cv::Mat& s = tracker._fittedShape;
  const int n = nPoints();
  // With rescale 0.5, a tracker x of 160 becomes 320 in the caller's frame pixels.
  return ofVec2f((float)s.at<double>(i) / (float)rescale, (float)s.at<double>(i + n) / (float)rescale);
}

ofVec3f ofxFaceFitter::getObjectPoint(int i) const {
  if (faceLost) return ofVec3f(0, 0, 0);
  // objectPoints is 3n x 1, laid out as an x block, then a y block, then a z block.
  const int n = objectPoints.rows / 3;
  return ofVec3f((float)objectPoints.at<double>(i), (float)objectPoints.at<double>(i + n),
                 (float)objectPoints.at<double>(i + 2 * n));
}

ofVec3f ofxFaceFitter::getMeanObjectPoint(int i) const {
  const cv::Mat& M = tracker._fitModel._shapeModel._M;
  const int n = M.rows / 3;
  return ofVec3f((float)M.at<double>(i), (float)M.at<double>(i + n), (float)M.at<double>(i + 2 * n));
}

const cv::Mat& ofxFaceFitter::getObjectPointsMat() const { return objectPoints; }

ofRectangle ofxFaceFitter::getHaarRectangle() const {
  const cv::Rect& box = tracker._detector._box;
  return ofRectangle(box.x / rescale, box.y / rescale, box.width / rescale, box.height / rescale);
}

ofVec2f ofxFaceFitter::getPosition() const {
  const cv::Mat& pose = tracker._fitModel.pglobl;
  // In pglobl, entries 4 and 5 are the translation, entry 0 is the scale and entries 1 to 3 are
  // the rotation angles.
  return ofVec2f((float)pose.at<double>(4) / (float)rescale, (float)pose.at<double>(5) / (float)rescale);
}

float ofxFaceFitter::getScale() const { return (float)(tracker._fitModel.pglobl.at<double>(0) / rescale); }

ofVec3f ofxFaceFitter::getOrientation() const {
  const cv::Mat& pose = tracker._fitModel.pglobl;
  return ofVec3f((float)pose.at<double>(1), (float)pose.at<double>(2), (float)pose.at<double>(3));
}

ofMatrix4x4 ofxFaceFitter::getRotationMatrix() const {
  const ofVec3f o = getOrientation();
  ofMatrix4x4 m;
  // The angles are in radians, but makeRotationMatrix takes degrees, hence the conversion.
  m.makeRotationMatrix(ofRadToDeg(o.x), ofVec3f(1, 0, 0), ofRadToDeg(o.y), ofVec3f(0, 1, 0), ofRadToDeg(o.z),
                       ofVec3f(0, 0, 1));
  return m;
}

std::vector<ofVec2f> ofxFaceFitter::getImagePoints() const {
  // The size comes from nPoints, so the vector is empty before setup.
  std::vector<ofVec2f> points(nPoints());
  for (int i = 0; i < (int)points.size(); i++) points[i] = getImagePoint(i);
  return points;
}

std::vector<ofVec3f> ofxFaceFitter::getObjectPoints() const {
  std::vector<ofVec3f> points(nPoints());
  for (int i = 0; i < (int)points.size(); i++) points[i] = getObjectPoint(i);
  return points;
}

std::vector<ofVec3f> ofxFaceFitter::getMeanObjectPoints() const {
  std::vector<ofVec3f> points(nPoints());
  for (int i = 0; i < (int)points.size(); i++) points[i] = getMeanObjectPoint(i);
  return points;
}

ofPolyline ofxFaceFitter::getImageFeature(Feature feature) const { return getFeature(feature, getImagePoints()); }

std::vector<int> ofxFaceFitter::getFeatureIndices(Feature feature) {
  switch (feature) {
    case LEFT_BROW:
      return consecutive(17, 21);
    case RIGHT_BROW:
      return consecutive(22, 26);
    case LEFT_EYE:
      return consecutive(36, 41);
    case RIGHT_EYE:
      return consecutive(42, 47);
    case LEFT_JAWLINE:
      return consecutive(0, 8);
    case RIGHT_JAWLINE:
      return consecutive(8, 16);
    case JAWLINE:
      return consecutive(0, 16);
    case MOUTH_OUTER:
      return consecutive(48, 59);
    case MOUTH_INNER:
      return std::vector<int>(std::begin(innerMouth), std::end(innerMouth));
    case NOSE_RIDGE:
      return consecutive(27, 30);
    case NOSE_BOTTOM:
      return consecutive(31, 35);
    case OUTLINE:
      return std::vector<int>(std::begin(faceOutline), std::end(faceOutline));
    case ALL_POINTS:
      // This assumes the 66-landmark model; with fewer landmarks, these indices would run past
      // points.
      return consecutive(0, 65);
  }
  // A value outside Feature falls through the switch and gets no indices.
  return std::vector<int>();
}

void ofxFaceFitter::setRescale(float value) { rescale = value; }
void ofxFaceFitter::setIterations(int value) { iterations = value; }
void ofxFaceFitter::setClamp(float value) { clamp = value; }
void ofxFaceFitter::setTolerance(float value) { tolerance = value; }
void ofxFaceFitter::setAttempts(int value) { attempts = value; }
void ofxFaceFitter::setUseInvisible(bool value) { useInvisible = value; }

void ofxFaceFitter::updateObjectPoints() {
  const FACEFIT::PDM& pdm = tracker._fitModel._shapeModel;
  // Mean shape plus basis times the local parameters: (3n x 1) + (3n x m)(m x 1), with no pose
  // applied.
  objectPoints = pdm._M + pdm._V * tracker._fitModel.plocal;
}
