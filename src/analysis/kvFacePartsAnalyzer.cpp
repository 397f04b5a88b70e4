#include "kvFacePartsAnalyzer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ofGraphics.h"
#include "ofMath.h"
#include "ofVideoGrabber.h"
#include "ofxCv.h"
#include "ofxFaceFitterThreaded.h"

namespace {

ofVec2f xy(const ofVec3f& p) { return ofVec2f(p.x, p.y); }

// The installation's three parts, by partType.
struct PartLayout {
  int patchWidth, patchHeight, cornerB, cornerA;
};
const PartLayout kPartLayouts[kvFacePartsAnalyzer::kNumParts] = {{64, 48, 39, 36}, {64, 48, 42, 45}, {128, 48, 54, 48}};

// The lips' centres, whose distance in the model is the mouth's opening.
constexpr int kUpperLipCentre = 51, kLowerLipCentre = 57;
// The opening above its calibrated base, 0 to this many model units, is
// mouthOpen 0 to 100.
constexpr float kMouthOpenSpan = 10, kMouthOpenMax = 100;

// The patch quad in model units: up and down from the corners (the mouth's
// reach further, by its factors), and past them outward and inward.
constexpr float kQuadUp = 3.5f, kQuadDown = 2.5f;
constexpr float kMouthUpFactor = 1.5f, kMouthDownFactor = 2.5f;
constexpr float kOuterMargin = 2.5f, kInnerMargin = 1.5f;

// The spread threshold before any calibration.
constexpr double kInitialSpreadThreshold = 100;
// Calibration: the thresholds and the base band from the mean of the samples,
// for an eye and for the mouth.
constexpr double kEyeSpreadFactor = 1.3, kMouthSpreadFactor = 1.4;
constexpr double kEyeSumFactor = 0.85, kMouthSumFactor = 1.5;
constexpr double kEyeBandFactor = 0.85, kMouthBandFactor = 1.15;

// A row belongs to the edge band when its mean is above this many times the
// mean of all rows.
constexpr double kBandLevel = 1.3;
// The score: the band's shrinking weighs this much a row; a perfect match is
// kMatchZero below the best correlation, scaled; the match weighs kMatchWeight
// of the kScoreTerms.
constexpr double kClosurePerRow = 3;
constexpr double kMatchZero = 0.63, kMatchScale = 300;
constexpr float kMatchWeight = 3;
constexpr double kScoreTerms = 6;
// The edge image shows the edge map at half strength.
constexpr double kEdgeImageScale = 0.5;
// The template is the edge image's central two thirds.
constexpr float kTemplateThirds = 3;

// The debug column: one a part, the patch, the edge image, the spectrum (64
// px square), the template and the meter one below the other.
constexpr float kColumnWidth = 140;
constexpr float kEdgeImageY = 80, kSpectrumY = 140, kTemplateY = 220;
constexpr float kSpectrumSide = 64;
constexpr float kMeterX = 32, kMeterY = 270 + 32;
// An eye's meter: a circle of radius 0 to kMeterMaxRadius for a score of 0 to
// kMeterFullScore; the mouth's, of mouthOpen / kMouthMeterDivisor.
constexpr float kMeterMaxRadius = 30, kMeterFullScore = 100, kMouthMeterDivisor = 3;

constexpr int kChannels = 3;

// The RGB of an 8-bit RGB image (w x h, rows packed) at (u, v) in pixel
// coordinates, (0.5, 0.5) the centre of pixel (0, 0): bilinear, the border
// repeated; rounded to 8 bits into out.
inline void sampleBilinear(const unsigned char* data, int w, int h, float u, float v, unsigned char* out) {
  // Beyond one pixel outside, both neighbours are the border pixel and the
  // weight no longer matters: clamped there, a far-off corner cannot overflow
  // an int, and truncation from -1 up is the floor.
  const float x = std::clamp(u - 0.5f, -1.0f, static_cast<float>(w)),
              y = std::clamp(v - 0.5f, -1.0f, static_cast<float>(h));
  const int x0 = static_cast<int>(x + 1) - 1, y0 = static_cast<int>(y + 1) - 1;
  const float fx = x - x0, fy = y - y0;
  const int xa = std::clamp(x0, 0, w - 1), xb = std::clamp(x0 + 1, 0, w - 1);
  const int ya = std::clamp(y0, 0, h - 1), yb = std::clamp(y0 + 1, 0, h - 1);
  const unsigned char *top = data + static_cast<std::size_t>(ya) * w * kChannels,
                      *bottom = data + static_cast<std::size_t>(yb) * w * kChannels;
  const unsigned char *p00 = top + xa * kChannels, *p01 = top + xb * kChannels, *p10 = bottom + xa * kChannels,
                      *p11 = bottom + xb * kChannels;
  for (int k = 0; k < kChannels; k++) {
    const float t = p00[k] + fx * (p01[k] - p00[k]), b = p10[k] + fx * (p11[k] - p10[k]);
    out[k] = cv::saturate_cast<unsigned char>(t + fy * (b - t));
  }
}

}  // namespace

void kvFacePartsAnalyzer::setup(int type, int patchWidth, int patchHeight, int cornerB_, int cornerA_) {
  partType = type;
  cornerB = cornerB_;
  cornerA = cornerA_;
  this->patchWidth = patchWidth;
  this->patchHeight = patchHeight;
  templateReady = false;
  dft.thrVarY = kInitialSpreadThreshold;
  mouthDist = 0;
  calibrated = false;
  calibCount = kCalibrationIdle;
}

void kvFacePartsAnalyzer::setup(int type) {
  assert(type >= 0 && type < kNumParts);
  const PartLayout& p = kPartLayouts[type];
  setup(type, p.patchWidth, p.patchHeight, p.cornerB, p.cornerA);
}

void kvFacePartsAnalyzer::analyze() {
  if (!tracker || !tracker->getFound()) return;
  imgCornerA = tracker->getImagePoint(cornerA);
  imgCornerB = tracker->getImagePoint(cornerB);
  center = (imgCornerA + imgCornerB) * 0.5f;
  if (partType == kMouth) {
    const ofVec2f upper = xy(tracker->getObjectPoint(kUpperLipCentre)),
                  lower = xy(tracker->getObjectPoint(kLowerLipCentre));
    mouthDist = upper.distance(lower);
    mouthOpen = ofMap(static_cast<float>(mouthDist - mouthBase), 0, kMouthOpenSpan, 0, kMouthOpenMax, true);
    // The corners' middle and the lips' centres, weighed alike.
    center = (center * 2 + tracker->getImagePoint(kUpperLipCentre) + tracker->getImagePoint(kLowerLipCentre)) * 0.25f;
  }
  objCornerA = xy(tracker->getObjectPoint(cornerA));
  objCornerB = xy(tracker->getObjectPoint(cornerB));

  // The quad reaches past the corners by a margin on each side, and up (U)
  // and down (D) from them; the mouth's reaches further in y.
  const ofVec2f U(0, -kQuadUp), D(0, kQuadDown);
  ofVec2f left = objCornerA, right = objCornerB;
  float leftMargin = kOuterMargin, rightMargin = kInnerMargin, up = 1, down = 1;
  if (partType == kSecondEye) {
    left = objCornerB, right = objCornerA;
    leftMargin = kInnerMargin, rightMargin = kOuterMargin;
  } else if (partType == kMouth) {
    leftMargin = rightMargin = kInnerMargin;
    up = kMouthUpFactor, down = kMouthDownFactor;
  }
  const ofVec2f toLeft(-leftMargin, 0), toRight(rightMargin, 0);
  objectQuad.clear();
  objectQuad.setMode(OF_PRIMITIVE_LINE_LOOP);
  for (const ofVec2f& v :
       {left + U * up + toLeft, right + U * up + toRight, right + D * down + toRight, left + D * down + toLeft})
    objectQuad.addVertex(ofVec3f(v.x, v.y, 0));
}

bool kvFacePartsAnalyzer::canMeasure() const {
  if (!tracker || !tracker->getFound() || !camera || !camera->hasFrame() || patchWidth <= 0 || patchHeight <= 0 ||
      projectedQuad.getNumVertices() != 4)
    return false;
  for (const ofVec3f& v : projectedQuad.getVertices())
    if (!(std::fabs(v.x) <= kMaxQuadCoordinate && std::fabs(v.y) <= kMaxQuadCoordinate)) return false;
  return true;
}

void kvFacePartsAnalyzer::calcSobel() {
  if (!canMeasure()) return;
  rectify();
  measurePatch();
}

void kvFacePartsAnalyzer::rectify() { warpFan(camera->getPixelsRef(), projectedQuad, patchWidth, patchHeight, patchPixels); }

void kvFacePartsAnalyzer::warpFan(const ofPixels& src, const ofMesh& quad, int W, int H, ofPixels& dst) {
  if (dst.getWidth() != W || dst.getHeight() != H || dst.getNumChannels() != kChannels) dst.allocate(W, H, kChannels);
  const std::vector<ofVec3f>& q = quad.getVertices();
  const ofVec2f q0 = xy(q[0]), q1 = xy(q[1]), q2 = xy(q[2]), q3 = xy(q[3]);
  // With (s, t) the point in rectangle units (0..1), each triangle's map is
  // q0 + s U + t V: above the diagonal (0,0)-(W,H) the first triangle's, below it the second's.
  const ofVec2f upperU = q1 - q0, upperV = q2 - q1, lowerU = q2 - q3, lowerV = q3 - q0;
  const unsigned char* data = src.getPixels();
  const int w = src.getWidth(), h = src.getHeight();
  unsigned char* out = dst.getPixels();
  for (int y = 0; y < H; y++) {
    const float t = (y + 0.5f) / H;
    for (int x = 0; x < W; x++, out += kChannels) {
      const float s = (x + 0.5f) / W;
      const ofVec2f p = t <= s ? q0 + upperU * s + upperV * t : q0 + lowerU * s + lowerV * t;
      sampleBilinear(data, w, h, p.x, p.y, out);
    }
  }
}

void kvFacePartsAnalyzer::measurePatch() {
  ofxCv::convertColor(ofxCv::toCv(patchPixels), gray, cv::COLOR_RGB2GRAY);
  ofxCv::normalize(gray, gray);
  edgeMapOfGray();

  rowMeans = ofxCv::meanRows(edgeMap);
  rowMeans.at<float>(0) = 0;
  rowMeans.at<float>(rowMeans.rows - 1) = 0;
  rowBand = bandHeight(rowMeans);
  closure = (baseBand - rowBand) * kClosurePerRow;

  ofxCv::imitate(edgeImage, gray);
  cv::Mat edges = ofxCv::toCv(edgeImage);
  edgeMap.convertTo(edges, CV_8U, kEdgeImageScale);

  dft.setup(edgeMap);
  calibrate();

  if (templateReady) {
    cv::matchTemplate(edges, templ, matchResult, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::minMaxLoc(matchResult, nullptr, &best);
    matchScore = matchScoreFor(static_cast<float>(best));
  }

  // Before the first calibration (no energy level yet) and for a spectrum
  // that the cut left empty the score is not finite; it is kept so, since a
  // stale score would go on dropping letters from an eye no longer measured.
  score = combinedScore(dft.spreadScore, dft.energyScore, closure, matchScore);
}

void kvFacePartsAnalyzer::edgeMapOfGray() {
  const int W = gray.cols, H = gray.rows;
  for (cv::Mat* m : {&sobelX, &sobelY, &edgeMap, &grayF}) m->create(H, W, CV_32F);
  // The 3 x 3 Sobel pair with the border reflected, edge pixel not repeated;
  // integer sums, so the floats are exact whatever the order.
  borderCols.resize(W + 2);
  for (int x = -1; x <= W; x++) borderCols[x + 1] = cv::borderInterpolate(x, W, cv::BORDER_REFLECT_101);
  for (int y = 0; y < H; y++) {
    const uchar* up = gray.ptr<uchar>(cv::borderInterpolate(y - 1, H, cv::BORDER_REFLECT_101));
    const uchar* mid = gray.ptr<uchar>(y);
    const uchar* down = gray.ptr<uchar>(cv::borderInterpolate(y + 1, H, cv::BORDER_REFLECT_101));
    float *dx = sobelX.ptr<float>(y), *dy = sobelY.ptr<float>(y), *e = edgeMap.ptr<float>(y), *g = grayF.ptr<float>(y);
    for (int x = 0; x < W; x++) {
      const int l = borderCols[x], r = borderCols[x + 2];
      const int sx = (up[r] - up[l]) + 2 * (mid[r] - mid[l]) + (down[r] - down[l]);
      const int sy = (down[l] + 2 * down[x] + down[r]) - (up[l] + 2 * up[x] + up[r]);
      // Dark pixels weigh as edges do: a closed eye loses both.
      const int dark = 255 - mid[x];
      dx[x] = static_cast<float>(sx);
      dy[x] = static_cast<float>(sy);
      g[x] = static_cast<float>(dark);
      e[x] = static_cast<float>(std::abs(sx) + std::abs(sy) + dark);
    }
  }
  cv::bitwise_not(gray, gray);
}

void kvFacePartsAnalyzer::calibrate() {
  if (calibCount >= kCalibrationFrames || !tracker || !tracker->getFound()) return;
  // A spectrum with nothing left after its cut has no spread to sample.
  if (!std::isfinite(dft.varY)) return;
  if (calibCount == 0) {
    accVarY = 0;
    accSum = 0;
    baseBand = 0;
    mouthBase = mouthDist;
  }
  accVarY += dft.varY / kCalibrationFrames;
  accSum += dft.sum;
  baseBand += rowBand / static_cast<double>(kCalibrationFrames);
  if (++calibCount == kCalibrationFrames) {
    accSum /= kCalibrationFrames;
    const bool eye = partType <= kSecondEye;
    dft.thrVarY = accVarY * (eye ? kEyeSpreadFactor : kMouthSpreadFactor);
    dft.thrSum = accSum * (eye ? kEyeSumFactor : kMouthSumFactor);
    baseBand *= eye ? kEyeBandFactor : kMouthBandFactor;
    calibCount = kCalibrationDone;
    accSum = 0;
    calibrated = true;
  }
}

void kvFacePartsAnalyzer::initParameter() {
  calibCount = 0;
  calibrated = false;
  if (!tracker || !tracker->getFound() || !edgeImage.isAllocated()) return;
  const int w = static_cast<int>(edgeImage.getWidth()), h = static_cast<int>(edgeImage.getHeight());
  templ = ofxCv::toCv(edgeImage)(templateBlock(w, h)).clone();
  templateReady = true;
  templateShown = false;
}

void kvFacePartsAnalyzer::draw() {
  ofPushMatrix();
  ofTranslate(partType * kColumnWidth, 0);
  ofSetColor(255);
  // The textures follow the pixels here, where drawing waits for nothing in
  // the update; sizes stay, so each upload reuses its texture.
  if (patchPixels.isAllocated()) {
    patchTexture.loadData(patchPixels);
    patchTexture.draw(0, 0);
  }
  if (edgeImage.isAllocated()) {
    edgeImage.update();
    edgeImage.draw(0, kEdgeImageY);
  }
  ofPushMatrix();
  ofTranslate(0, kSpectrumY);
  dft.draw(kSpectrumSide, kSpectrumSide);
  ofPopMatrix();
  ofSetColor(255);
  if (!templ.empty()) {
    if (!templateShown) templateImage.setFromPixels(templ.data, templ.cols, templ.rows, OF_IMAGE_GRAYSCALE);
    templateShown = true;
    templateImage.draw(0, kTemplateY);
  }
  ofFill();
  if (partType <= kSecondEye) {
    ofSetColor(255, 0, 255);
    ofCircle(kMeterX, kMeterY, ofMap(score, 0, kMeterFullScore, 0, kMeterMaxRadius, true));
  } else {
    ofSetColor(0, 0, 255);
    ofCircle(kMeterX, kMeterY, static_cast<float>(mouthOpen / kMouthMeterDivisor));
  }
  ofSetColor(255);
  ofPopMatrix();
}

int kvFacePartsAnalyzer::bandHeight(const cv::Mat& means) {
  const int R = means.rows;
  float total = 0;
  for (int r = 0; r < R; r++) total += means.at<float>(r);
  float t = total / R;
  t = static_cast<float>(t * kBandLevel);
  // No row above: start -1, end kNoBand - 1.
  int start = -1, end = kNoBand - 1;
  for (int r = 0; r < R; r++) {
    if (means.at<float>(r) > t) {
      if (start == -1) start = r, end = -1;
    } else if (end == -1) {
      end = r;
    }
  }
  return end - start;
}

cv::Rect kvFacePartsAnalyzer::templateBlock(int w, int h) {
  const float w3 = w / kTemplateThirds, h3 = h / kTemplateThirds;
  return cv::Rect(static_cast<int>(w / 2 - w3), static_cast<int>(h / 2 - h3), static_cast<int>(2 * w3),
                  static_cast<int>(2 * h3));
}

ofMesh kvFacePartsAnalyzer::projectQuad(const ofMesh& quad, const ofVec2f& position, float scale,
                                        const ofMatrix4x4& R) {
  ofMesh projected = quad;
  for (ofVec3f& v : projected.getVertices()) {
    const ofVec3f r = R * v;
    v = ofVec3f(position.x + scale * r.x, position.y + scale * r.y, 0);
  }
  return projected;
}

float kvFacePartsAnalyzer::matchScoreFor(float bestCorrelation) {
  return static_cast<float>((kMatchZero - bestCorrelation) * kMatchScale);
}

float kvFacePartsAnalyzer::combinedScore(float spreadScore, float energyScore, double closure, float matchScore) {
  const float spectrum = spreadScore + energyScore, match = kMatchWeight * matchScore;
  return static_cast<float>((spectrum + closure + match) / kScoreTerms);
}
