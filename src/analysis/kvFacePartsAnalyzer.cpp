#include "kvFacePartsAnalyzer.h"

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

}  // namespace

void kvFacePartsAnalyzer::setup(int type, int patchWidth, int patchHeight, int cornerB_, int cornerA_) {
  partType = type;
  cornerB = cornerB_;
  cornerA = cornerA_;
  patchFbo.allocate(patchWidth, patchHeight, GL_RGB, 0);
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
  if (!tracker || !tracker->getFound() || !camera || !camera->getTextureReference().isAllocated() ||
      !patchFbo.isAllocated() || projectedQuad.getNumVertices() != 4)
    return false;
  for (const ofVec3f& v : projectedQuad.getVertices())
    if (!(std::fabs(v.x) <= kMaxQuadCoordinate && std::fabs(v.y) <= kMaxQuadCoordinate)) return false;
  return true;
}

void kvFacePartsAnalyzer::calcSobel() {
  if (!canMeasure()) return;
  drawPatch();
  patchFbo.readToPixels(patchPixels);
  measurePatch();
}

void kvFacePartsAnalyzer::drawPatch() {
  const float W = patchFbo.getWidth(), H = patchFbo.getHeight();
  patchMesh.clear();
  patchMesh.setMode(OF_PRIMITIVE_TRIANGLE_FAN);
  for (const ofVec3f& v : {ofVec3f(0, 0, 0), ofVec3f(W, 0, 0), ofVec3f(W, H, 0), ofVec3f(0, H, 0)})
    patchMesh.addVertex(v);
  for (const ofVec3f& q : projectedQuad.getVertices()) patchMesh.addTexCoord(ofVec2f(q.x, q.y));

  // One affine map per triangle of the fan, from the patch rectangle to the
  // camera image; the kit's rectangle textures take pixels as coordinates.
  ofTexture& frame = camera->getTextureReference();
  patchFbo.begin();
  ofSetColor(255);
  ofFill();
  frame.bind();
  patchMesh.draw();
  frame.unbind();
  patchFbo.end();
}

void kvFacePartsAnalyzer::measurePatch() {
  ofxCv::convertColor(ofxCv::toCv(patchPixels), gray, cv::COLOR_RGB2GRAY);
  ofxCv::normalize(gray, gray);
  cv::Sobel(gray, sobelX, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(gray, sobelY, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  edgeMap = cv::abs(sobelX) + cv::abs(sobelY);
  // Dark pixels weigh as edges do: a closed eye loses both.
  cv::bitwise_not(gray, gray);
  gray.convertTo(grayF, CV_32F);
  edgeMap += grayF;

  rowMeans = ofxCv::meanRows(edgeMap);
  rowMeans.at<float>(0) = 0;
  rowMeans.at<float>(rowMeans.rows - 1) = 0;
  rowBand = bandHeight(rowMeans);
  closure = (baseBand - rowBand) * 3;

  ofxCv::imitate(edgeImage, gray);
  cv::Mat edges = ofxCv::toCv(edgeImage);
  edgeMap.convertTo(edges, CV_8U, 0.5);
  edgeImage.update();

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
}

void kvFacePartsAnalyzer::draw() {
  ofPushMatrix();
  ofTranslate(partType * 140.0f, 0);
  ofSetColor(255);
  patchFbo.draw(0, 0);
  edgeImage.draw(0, 80);
  ofPushMatrix();
  ofTranslate(0, 140);
  dft.draw(64, 64);
  ofPopMatrix();
  ofSetColor(255);
  if (!templ.empty()) {
    ofImage shown;
    shown.setFromPixels(templ.data, templ.cols, templ.rows, OF_IMAGE_GRAYSCALE);
    shown.draw(0, 220);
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
