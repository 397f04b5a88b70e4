#include "kvFacePartsAnalyzer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ofGraphics.h"
#include "ofMath.h"
#include "ofxCv.h"

namespace {

ofVec2f xy(const ofVec3f& p) { return ofVec2f(p.x, p.y); }

// The installation's three parts, by partType.
struct PartLayout {
  int patchWidth, patchHeight, cornerB, cornerA;
};
const PartLayout kPartLayouts[kvFacePartsAnalyzer::kNumParts] = {{64, 48, 39, 36}, {64, 48, 42, 45}, {128, 48, 54, 48}};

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
  dft.thrVarY = 100;
  mouthDist = 0;
  calibrated = false;
  calibCount = 101;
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
  if (partType == 2) {
    const ofVec2f o51 = xy(tracker->getObjectPoint(51)), o57 = xy(tracker->getObjectPoint(57));
    mouthDist = o51.distance(o57);
    mouthOpen = ofMap(static_cast<float>(mouthDist - mouthBase), 0, 10, 0, 100, true);
    center = (center * 2 + tracker->getImagePoint(51) + tracker->getImagePoint(57)) * 0.25f;
  }
  objCornerA = xy(tracker->getObjectPoint(cornerA));
  objCornerB = xy(tracker->getObjectPoint(cornerB));

  // The quad reaches past the corners by a margin on each side, and up (U)
  // and down (D) from them; the mouth's reaches further in y.
  const ofVec2f U(0, -3.5f), D(0, 2.5f);
  ofVec2f left = objCornerA, right = objCornerB;
  float leftMargin = 2.5f, rightMargin = 1.5f, up = 1, down = 1;
  if (partType == 1) {
    left = objCornerB, right = objCornerA;
    leftMargin = 1.5f, rightMargin = 2.5f;
  } else if (partType == 2) {
    leftMargin = rightMargin = 1.5f;
    up = 1.5f, down = 2.5f;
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
  closure = (baseBand - rowBand) * 3;

  ofxCv::imitate(edgeImage, gray);
  cv::Mat edges = ofxCv::toCv(edgeImage);
  edgeMap.convertTo(edges, CV_8U, 0.5);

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
  if (calibCount > 9 || !tracker || !tracker->getFound()) return;
  // A spectrum with nothing left after its cut has no spread to sample.
  if (!std::isfinite(dft.varY)) return;
  if (calibCount == 0) {
    accVarY = 0;
    accSum = 0;
    baseBand = 0;
    mouthBase = mouthDist;
  }
  accVarY += dft.varY / 10;
  accSum += dft.sum;
  baseBand += rowBand / 10.0;
  if (++calibCount == 10) {
    accSum /= 10;
    const bool eye = partType <= 1;
    dft.thrVarY = accVarY * (eye ? 1.3 : 1.4);
    dft.thrSum = accSum * (eye ? 0.85 : 1.5);
    baseBand *= eye ? 0.85 : 1.15;
    calibCount = 11;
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
  ofTranslate(partType * 140.0f, 0);
  ofSetColor(255);
  // The textures follow the pixels here, where drawing waits for nothing in
  // the update; sizes stay, so each upload reuses its texture.
  if (patchPixels.isAllocated()) {
    patchTexture.loadData(patchPixels);
    patchTexture.draw(0, 0);
  }
  if (edgeImage.isAllocated()) {
    edgeImage.update();
    edgeImage.draw(0, 80);
  }
  ofPushMatrix();
  ofTranslate(0, 140);
  dft.draw(64, 64);
  ofPopMatrix();
  ofSetColor(255);
  if (!templ.empty()) {
    if (!templateShown) templateImage.setFromPixels(templ.data, templ.cols, templ.rows, OF_IMAGE_GRAYSCALE);
    templateShown = true;
    templateImage.draw(0, 220);
  }
  ofFill();
  if (partType <= 1) {
    ofSetColor(255, 0, 255);
    ofCircle(32, 270 + 32, ofMap(score, 0, 100, 0, 30, true));
  } else {
    ofSetColor(0, 0, 255);
    ofCircle(32, 270 + 32, static_cast<float>(mouthOpen / 3));
  }
  ofSetColor(255);
  ofPopMatrix();
}

int kvFacePartsAnalyzer::bandHeight(const cv::Mat& means) {
  const int R = means.rows;
  float total = 0;
  for (int r = 0; r < R; r++) total += means.at<float>(r);
  float t = total / R;
  t = static_cast<float>(t * 1.3);
  int start = -1, end = 100;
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
  const float w3 = w / 3.0f, h3 = h / 3.0f;
  return cv::Rect(static_cast<int>(w / 2 - w3), static_cast<int>(h / 2 - h3), static_cast<int>(2 * w3),
                  static_cast<int>(2 * h3));
}

float kvFacePartsAnalyzer::matchScoreFor(float bestCorrelation) {
  return static_cast<float>((0.63 - bestCorrelation) * 300);
}

float kvFacePartsAnalyzer::combinedScore(float spreadScore, float energyScore, double closure, float matchScore) {
  const float spectrum = spreadScore + energyScore, match = 3 * matchScore;
  return static_cast<float>((spectrum + closure + match) / 6);
}
