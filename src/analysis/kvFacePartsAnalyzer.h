// Watches one part of the tracked face, an eye or the mouth: cuts a rectified
// patch of it out of the camera image through the face pose, turns the patch
// into an edge map and scores it against a calibration taken over the ten
// measured frames after each initParameter. Main thread only; the camera and
// the tracker belong to the application.
//
// Per camera frame with a face: analyze(), then the owner writes projectedQuad
// (objectQuad through the face pose, camera-image pixels), then calcSobel().
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "kvDft.h"
#include "ofImage.h"
#include "ofMatrix4x4.h"
#include "ofMesh.h"
#include "ofPixels.h"
#include "ofTexture.h"
#include "ofVec2f.h"

class ofVideoGrabber;
class ofxFaceFitterThreaded;

class kvFacePartsAnalyzer {
 public:
  // partType 0 or 1 an eye, 2 the mouth; the patch size in pixels; cornerB and
  // cornerA the landmarks of the part's two corners (note the order).
  // Calibration idle, no template.
  void setup(int partType, int patchWidth, int patchHeight, int cornerB, int cornerA);
  // The same with the installation's patch size and corners for partType:
  // 0 the eye of corners 39 and 36 (64 x 48), 1 the eye of 42 and 45
  // (64 x 48), 2 the mouth of 54 and 48 (128 x 48).
  void setup(int partType);
  static constexpr int kNumParts = 3;  // the two eyes and the mouth
  static constexpr int kSecondEye = 1, kMouth = 2;  // their partType; the first eye's is 0
  // Calibration takes this many measured frames; calibCount is kCalibrationIdle
  // before the first start and kCalibrationDone after the last sample.
  static constexpr int kCalibrationFrames = 10, kCalibrationIdle = 101, kCalibrationDone = 11;
  // Reads the landmarks of the tracker's last fit: the corners, center, the
  // mouth's distance and opening, objectQuad. Without a face nothing changes.
  void analyze();
  // Cuts the patch out of the camera's pixels through projectedQuad into
  // patchPixels (rectify) and measures it (measurePatch); no GL. Does nothing
  // without a face, without a camera frame, or when projectedQuad is not four
  // corners with finite coordinates no larger than kMaxQuadCoordinate.
  void calcSobel();
  // Restarts calibration; with a face and an edge image, captures the template.
  void initParameter();
  // The debug column at x = partType x 140 of the current drawing origin;
  // uploads the frame's patch and edge image to their textures.
  void draw();

  // Steps of calcSobel, public for the tests and the benchmark.
  // Whether calcSobel has something to cut the patch from.
  bool canMeasure() const;
  // patchPixels := the camera's pixels through projectedQuad (warpFan).
  void rectify();
  // From patchPixels (8-bit RGB, row 0 the edge of quad vertices 1 and 2):
  // edge map, rowBand, closure, edgeImage, the spectrum, the calibration step,
  // the template match and score.
  void measurePatch();
  // From gray (8-bit, stretched): sobelX and sobelY (3 x 3, the border
  // reflected without the edge pixel), grayF := 255 - gray, edgeMap :=
  // |sobelX| + |sobelY| + grayF; then gray is inverted in place.
  void edgeMapOfGray();
  // The calibration step of one measured frame (only while calibrating with a
  // face, and only from a frame whose spectrum left values after its cut).
  void calibrate();

  // dst := the W x H rectangle as the fan (0,0) (W,0) (W,H) / (0,0) (W,H) (0,H)
  // mapped affinely, triangle by triangle, onto the corners of `quad` (four
  // vertices, x and y in pixels of src), sampled at pixel centres: bilinear
  // between src's pixel centres, the border repeated, as a GL texture filters.
  // src: 8-bit RGB, at least 1 x 1; dst: 8-bit RGB, W x H, row 0 the edge of
  // quad vertices 1 and 2.
  static void warpFan(const ofPixels& src, const ofMesh& quad, int W, int H, ofPixels& dst);
  // The first run of entries of `means` (R x 1 float, first and last entry 0)
  // above 1.3 x their mean: its length, or kNoBand when no entry is above.
  static int bandHeight(const cv::Mat& means);
  static constexpr int kNoBand = 101;
  // The template's block inside a w x h edge image: the central two thirds.
  static cv::Rect templateBlock(int w, int h);
  // (0.63 - best correlation) x 300.
  static float matchScoreFor(float bestCorrelation);
  // ((spread + energy) + closure + 3 x match) / 6: the first sum and 3 x match
  // in single precision, the rest in double.
  static float combinedScore(float spreadScore, float energyScore, double closure, float matchScore);

  // `quad` (object space) through a face pose, without the GL: each vertex X
  // at position + scale (R X).xy, depth 0, all else of the mesh kept; what the
  // application's GL projection of objectQuad gives with the viewport over the window.
  static ofMesh projectQuad(const ofMesh& quad, const ofVec2f& position, float scale, const ofMatrix4x4& R);

  // Corners further out than this (camera-image pixels) come from no real pose.
  static constexpr float kMaxQuadCoordinate = 1e5f;

  ofVideoGrabber* camera = nullptr;
  int partType = 0;
  int cornerA = 0;
  int cornerB = 0;
  int patchWidth = 0;
  int patchHeight = 0;
  ofPixels patchPixels;   // 8-bit RGB patch, row 0 at the top
  ofTexture patchTexture;  // patchPixels for the debug column, uploaded by draw
  ofImage edgeImage;      // edgeMap x 0.5, 8-bit grey; its texture uploaded by draw
  cv::Mat grayF;
  cv::Mat sobelX;
  cv::Mat sobelY;
  cv::Mat rowMeans;
  cv::Mat gray;
  cv::Mat edgeMap;       // 32-bit float: edge strength plus darkness
  std::vector<int> borderCols;  // column x - 1 of the Sobel window at entry x, border reflected
  ofMesh projectedQuad;  // written by the owner before calcSobel
  bool templateReady = false;
  cv::Mat templ;
  ofImage templateImage;       // templ for the debug column
  bool templateShown = false;  // templateImage holds the current templ
  cv::Mat matchResult;
  ofVec2f imgCornerA;
  ofVec2f imgCornerB;
  ofVec2f objCornerA;
  ofVec2f objCornerB;
  ofMesh objectQuad;  // object space, line loop; read by the owner after analyze
  float matchScore = 0;
  float score = 0;  // not finite for a frame without a spectrum, or before the first calibration
  ofVec2f center;   // camera-image pixels
  bool calibrated = false;
  kvDft dft;
  double accVarY = 0;
  double accSum = 0;
  double baseBand = 0;
  int rowBand = 0;
  double closure = 0;
  double mouthDist = 0;
  double mouthBase = 0;
  double mouthOpen = 0;  // 0..100, the mouth only
  int calibCount = 0;    // kCalibrationIdle, 0..9 samples taken, kCalibrationDone
  ofxFaceFitterThreaded* tracker = nullptr;
};
