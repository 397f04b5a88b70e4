// The face-part analysis of one frame on the main thread: the three patches
// cut out of the camera's pixels and measured, each half apart; and the
// spectrum alone. Needs a display (xvfb-run) for the kit's window.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "SyntheticFace.h"
#include "kvFacePartsAnalyzer.h"
#include "ofMain.h"
#include "ofMemoryFrameSource.h"
#include "ofxCv.h"
#include "ofxFaceFitterThreaded.h"

namespace {

// The synthetic face in the camera, the three analyzers set up as the
// application sets them, their quads projected for the face's pose, and a
// tracker that answers the face's true landmarks (its worker never runs).
struct Scene {
  Scene() {
    ofSetupOpenGL(200, 150, OF_WINDOW);
    const facegen::SyntheticFace face = facegen::SyntheticFace::Drawing();
    const facegen::Pose pose = facegen::FrontalPose();
    const facegen::Expression expr;
    frame = face.Render(pose, expr);
    auto still = std::make_shared<ofMemoryFrameSource>();
    still->frame = frame;
    camera.setFrameSource(still);
    camera.initGrabber(640, 480);
    camera.update();

    const cv::Mat image = face.Shape2D(pose, expr), object = face.shape._M + face.shape._V * face.LocalParams(expr);
    const int n = facegen::SyntheticFace::n;
    for (int i = 0; i < n; i++) {
      tracker.imagePointsCopy.emplace_back(image.at<double>(i), image.at<double>(i + n));
      tracker.objectPointsCopy.emplace_back(object.at<double>(i), object.at<double>(i + n),
                                            object.at<double>(i + 2 * n));
    }
    tracker.faceLost = false;
    for (int part = 0; part < kvFacePartsAnalyzer::kNumParts; part++) parts[part].setup(part);
    for (kvFacePartsAnalyzer& a : parts) {
      a.camera = &camera;
      a.tracker = &tracker;
      a.analyze();
      a.projectedQuad = kvFacePartsAnalyzer::projectQuad(a.objectQuad, ofVec2f(float(pose.x), float(pose.y)),
                                                         float(pose.scale), ofMatrix4x4());  // upright pose
      a.calcSobel();
      a.initParameter();
    }
    for (int k = 0; k < 10; k++)
      for (kvFacePartsAnalyzer& a : parts) a.calcSobel();
  }

  cv::Mat frame;
  ofVideoGrabber camera;
  ofxFaceFitterThreaded tracker;
  kvFacePartsAnalyzer parts[kvFacePartsAnalyzer::kNumParts];
};

Scene& TheScene() {
  static Scene* scene = new Scene;  // the tracker's destructor would wait for a worker that never ran
  return *scene;
}

}  // namespace

// What the frame cycle spends per analysed frame: calcSobel on the three
// parts (patch, edge map, band, spectrum, template match, score), calibrated
// and with templates.
static void BM_CalcSobelThreeParts(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state)
    for (kvFacePartsAnalyzer& a : s.parts) a.calcSobel();
}
BENCHMARK(BM_CalcSobelThreeParts)->Unit(benchmark::kMicrosecond);

// The three patches cut out of the camera's pixels.
static void BM_RectifyThreeParts(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state)
    for (kvFacePartsAnalyzer& a : s.parts) a.rectify();
}
BENCHMARK(BM_RectifyThreeParts)->Unit(benchmark::kMicrosecond);

// measurePatch alone on the three patches.
static void BM_MeasureThreeParts(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state)
    for (kvFacePartsAnalyzer& a : s.parts) a.measurePatch();
}
BENCHMARK(BM_MeasureThreeParts)->Unit(benchmark::kMicrosecond);

// kvDft::setup on an eye's (48 x 64) and the mouth's (48 x 128) edge map.
static void BM_DftSetup(benchmark::State& state) {
  Scene& s = TheScene();
  const cv::Mat edgeMap = s.parts[state.range(0) == 64 ? 0 : 2].edgeMap.clone();
  kvDft dft;
  dft.thrVarY = 100;
  dft.thrSum = 10;
  for (auto _ : state) {
    dft.setup(edgeMap);
    benchmark::DoNotOptimize(dft.sum);
  }
}
BENCHMARK(BM_DftSetup)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
