#include <benchmark/benchmark.h>

#include <vector>
#include <opencv2/imgproc.hpp>

#include "BenchSupport.h"
#include "FaceFit/Tracker.h"
#include "FaceImages.h"
#include "SyntheticFace.h"

namespace {

// The synthetic face's model loaded from the files the build made, and a
// 640 x 480 grey frame of the face at its typical pose.
struct TrackScene {
  TrackScene() {
    tracker.Load(FACE_DATA_DIR "model/face.model");
    frame = facegen::Grey(facegen::SyntheticFace::Drawing().Render(facegen::FrontalPose(), facegen::Expression()));
  }
  FACEFIT::Tracker tracker;
  cv::Mat frame;
};

TrackScene& scene() {
  static TrackScene s;
  return s;
}

// The shipped model and a real face: Grace Hopper's portrait fitted into a
// 640 x 480 grey frame.
struct ShippedScene {
  ShippedScene() : frame(480, 640, CV_8U, cv::Scalar(110)) {
    tracker.Load(SHIPPED_DATA_DIR "model/face.model");
    const cv::Mat photo = faceimages::Faces()[0].grey;
    const int w = photo.cols * 480 / photo.rows;
    cv::resize(photo, frame(cv::Rect((640 - w) / 2, 0, w, 480)), cv::Size(w, 480), 0, 0, cv::INTER_AREA);
  }
  FACEFIT::Tracker tracker;
  cv::Mat frame;
};

ShippedScene& shipped() {
  static ShippedScene s;
  return s;
}

// The wrapper's settings: windows 11, 9, 7 from a detection, 7 when tracking.
std::vector<int> recoveryWindows() { return {11, 9, 7}; }
std::vector<int> trackingWindows() { return {7}; }

// Tracked frames (detect false) or detection frames of `tracker` on `frame`;
// wall time, with the CPU time of every thread and the load beside it.
void trackFrames(benchmark::State& state, FACEFIT::Tracker& tracker, const cv::Mat& frame, bool detect) {
  std::vector<int> recovery = recoveryWindows(), tracking = trackingWindows();
  tracker._frameCount = -1;
  if (tracker.Track(frame, recovery, -1, 10, 3.0, 0.01, true) != 0) return state.SkipWithError("face not found");
  for (auto _ : state) {
    if (detect) tracker._frameCount = -1;
    if (tracker.Track(frame, detect ? recovery : tracking, -1, 10, 3.0, 0.01, true) != 0)
      return state.SkipWithError("face lost");
  }
  state.counters["threads"] = cv::getNumThreads();
  benchsupport::ReportLoad(state);
}

}  // namespace

// A tracked frame: template search, one fit with window 7, failure check and
// the new template (target with the shipped model: at most 1.5 ms of wall time
// on an idle 8-core machine). Arg 0 the synthetic face's model, 1 the shipped
// model on a real face.
static void BM_TrackTemplate(benchmark::State& state) {
  if (state.range(0) == 0) return trackFrames(state, scene().tracker, scene().frame, false);
  trackFrames(state, shipped().tracker, shipped().frame, false);
}
BENCHMARK(BM_TrackTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A frame after a loss: detection, placement and fits with windows 11, 9, 7
// (target with the shipped model: at most 10 ms of wall time). Args as above.
static void BM_TrackDetect(benchmark::State& state) {
  if (state.range(0) == 0) return trackFrames(state, scene().tracker, scene().frame, true);
  trackFrames(state, shipped().tracker, shipped().frame, true);
}
BENCHMARK(BM_TrackDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
