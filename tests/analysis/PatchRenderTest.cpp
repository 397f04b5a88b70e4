// The patch cut out of the camera's pixels through the projected quad, against
// the same fan drawn by the GL from the camera texture and against a plain
// per-pixel reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "AnalysisSupport.h"
#include "KitGL.h"
#include "TestSupport.h"
#include "kvFacePartsAnalyzer.h"
#include "ofFbo.h"
#include "ofxCv.h"

namespace {

// Camera image sample at pixel coordinates (u, v) as a texture filter takes
// it: bilinear between pixel centres, the border repeated.
cv::Vec3f Sample(const cv::Mat& rgb, float u, float v) {
  const float x = u - 0.5f, y = v - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) {
    xx = std::clamp(xx, 0, rgb.cols - 1), yy = std::clamp(yy, 0, rgb.rows - 1);
    return cv::Vec3f(rgb.at<cv::Vec3b>(yy, xx));
  };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The W x H rectangle as a fan of (0,0) (W,0) (W,H) and (0,0) (W,H) (0,H),
// each triangle mapped affinely onto its corners of `quad`, sampled at pixel centres.
cv::Mat ReferenceWarp(const cv::Mat& rgb, const std::vector<ofVec2f>& q, int W, int H) {
  cv::Mat out(H, W, CV_8UC3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const float px = (x + 0.5f) / W, py = (y + 0.5f) / H;
      ofVec2f t;
      if (py <= px) {  // (0,0) (W,0) (W,H)
        const float c = py, b = px - py;
        t = q[0] * (1 - b - c) + q[1] * b + q[2] * c;
      } else {  // (0,0) (W,H) (0,H)
        const float b = px, c = py - px;
        t = q[0] * (1 - b - c) + q[2] * b + q[3] * c;
      }
      const cv::Vec3f s = Sample(rgb, t.x, t.y);
      for (int k = 0; k < 3; k++) out.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(s[k]);
    }
  return out;
}

// A smooth pattern with a different picture in each channel.
cv::Mat Pattern() {
  std::vector<cv::Mat> channels = {testsupport::Texture(480, 640, 5), testsupport::Texture(480, 640, 9)};
  channels.push_back(255 - channels[0] / 2 - channels[1] / 2);
  cv::Mat rgb;
  cv::merge(channels, rgb);
  return rgb;
}

// The W x H rectangle drawn by the GL as a fan over the camera texture, its
// texture coordinates the quad's corners in camera-image pixels.
ofPixels RenderFan(ofVideoGrabber& camera, const std::vector<ofVec2f>& q, int W, int H) {
  ofFbo target;
  target.allocate(W, H, GL_RGB, 0);
  ofMesh fan;
  fan.setMode(OF_PRIMITIVE_TRIANGLE_FAN);
  for (const ofVec3f& v : {ofVec3f(0, 0, 0), ofVec3f(W, 0, 0), ofVec3f(W, H, 0), ofVec3f(0, H, 0)}) fan.addVertex(v);
  for (const ofVec2f& t : q) fan.addTexCoord(t);
  ofTexture& frame = camera.getTextureReference();
  target.begin();
  ofSetColor(255);
  ofFill();
  frame.bind();
  fan.draw();
  frame.unbind();
  target.end();
  ofPixels pixels;
  target.readToPixels(pixels);
  return pixels;
}

// The largest and the mean difference of two 8-bit images of one size.
std::pair<double, double> Difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  return {worst, cv::mean(diff.reshape(1))[0]};
}

// Side by side, four times enlarged: what the GL rendered, the patch, and
// their difference x 20.
void SaveComparison(const cv::Mat& rendered, const cv::Mat& reference, const std::string& name) {
  cv::Mat diff = cv::abs(rendered - reference) * 20, row, big;
  cv::hconcat(std::vector<cv::Mat>{rendered, reference, diff}, row);
  cv::resize(row, big, cv::Size(), 4, 4, cv::INTER_NEAREST);
  ofPixels pixels;
  pixels.setFromPixels(big.data, big.cols, big.rows, 3);
  kitgl::SavePng(pixels, name);
}

class PatchRender : public kitgl::WindowTest {
 protected:
  void SetUp() override {
    kitgl::WindowTest::SetUp();
    analysistest::Tracker().faceLost = false;
    eye.setup(0);
    mouth.setup(2);
    for (kvFacePartsAnalyzer* a : {&eye, &mouth}) {
      a->tracker = &analysistest::Tracker();
      a->camera = &camera.grabber;
    }
  }
  analysistest::Camera camera;
  kvFacePartsAnalyzer eye, mouth;
};

}  // namespace

// patchPixels is the camera image through the fan's two affine maps, for a
// quad that is no parallelogram (the two maps differ) on both patch sizes, one
// inside the image and one reaching past its top-left corner (the border
// repeated): within 2 grey levels of what the GL draws from the camera texture.
TEST_F(PatchRender, PatchIsTheCameraImageThroughTheFan) {
  const cv::Mat rgb = Pattern();
  camera.show(rgb);
  const std::vector<std::vector<ofVec2f>> quads = {{{210, 140}, {352, 168}, {331, 262}, {198, 236}},
                                                   {{-30, -20}, {100, -10}, {90, 60}, {-25, 50}}};
  for (std::size_t k = 0; k < quads.size(); k++)
    for (kvFacePartsAnalyzer* a : {&eye, &mouth}) {
      const int W = a->patchWidth, H = a->patchHeight;
      SCOPED_TRACE(testing::Message() << "quad " << k << ", " << W << " x " << H);
      a->projectedQuad = analysistest::Quad(quads[k]);
      a->calcSobel();
      ASSERT_EQ(a->patchPixels.getWidth(), W);
      ASSERT_EQ(a->patchPixels.getHeight(), H);
      ASSERT_EQ(a->patchPixels.getNumChannels(), 3);
      const cv::Mat patch = ofxCv::toCv(a->patchPixels);
      ofPixels drawn = RenderFan(camera.grabber, quads[k], W, H);
      const cv::Mat rendered = ofxCv::toCv(drawn);
      const auto [worst, mean] = Difference(patch, rendered);
      EXPECT_LE(worst, 2);
      EXPECT_LT(mean, 0.5);
      EXPECT_LE(Difference(patch, ReferenceWarp(rgb, quads[k], W, H)).first, 1);
      SaveComparison(rendered, patch, "analysis-patch-" + std::to_string(k) + "-" + std::to_string(W));
    }
}

// Row 0 of the patch is the edge from quad vertex 1 to vertex 2, whichever
// way up the quad lies in the camera image.
TEST_F(PatchRender, RowZeroIsTheEdgeOfVerticesOneAndTwo) {
  cv::Mat rgb(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  rgb.rowRange(240, 480).setTo(cv::Scalar(0, 0, 255));
  camera.show(rgb);
  const ofColor red(255, 0, 0), blue(0, 0, 255);
  struct Case {
    std::vector<ofVec2f> corners;
    ofColor top, bottom;
  };
  for (const Case& c : {Case{{{250, 200}, {330, 200}, {330, 280}, {250, 280}}, red, blue},
                        Case{{{250, 280}, {330, 280}, {330, 200}, {250, 200}}, blue, red}}) {
    eye.projectedQuad = analysistest::Quad(c.corners);
    eye.calcSobel();
    for (int x : {0, 31, 63}) {
      EXPECT_COLOR(kitgl::At(eye.patchPixels, x, 0), c.top) << x;
      EXPECT_COLOR(kitgl::At(eye.patchPixels, x, 47), c.bottom) << x;
    }
  }
}

// The spectrum is drawn as grey levels of the cut spectrum, at the size asked.
TEST_F(PatchRender, SpectrumDrawing) {
  cv::Mat wave(48, 64, CV_32F);
  for (int i = 0; i < 48; i++)
    for (int j = 0; j < 64; j++) wave.at<float>(i, j) = 100 * std::cos(2 * M_PI * 8 * j / 64);
  kvDft dft;
  dft.setup(wave);
  ofFbo target;
  target.allocate(96, 96, GL_RGB);
  target.begin();
  ofClear(40, 40, 40, 255);
  dft.draw(48, 48);
  target.end();
  ofPixels pixels;
  target.readToPixels(pixels);
  kitgl::SavePng(pixels, "analysis-spectrum");
  // The peaks at (18, 24) and (30, 24) hold 5/6: grey 212; all else is cut.
  const int peak = cvRound(dft.magImage.at<double>(24, 30) * 255);
  EXPECT_EQ(peak, 212);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 48; x++) {
      const bool isPeak = y == 24 && (x == 18 || x == 30);
      EXPECT_COLOR_NEAR(kitgl::At(pixels, x, y), ofColor(isPeak ? peak : 0), 1) << x << ", " << y;
    }
  EXPECT_COLOR(kitgl::At(pixels, 48, 10), ofColor(40)) << "drawn at the size asked";
  EXPECT_COLOR(kitgl::At(pixels, 10, 48), ofColor(40));
}
