#include <benchmark/benchmark.h>

#include <vector>

#include "FaceFit/Tracker.h"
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

}  // namespace

// A tracked frame: template search, one fit with window 7, failure check and
// the new template.
static void BM_TrackTemplate(benchmark::State& state) {
  FACEFIT::Tracker& tracker = scene().tracker;
  std::vector<int> recovery = {11, 9, 7}, tracking = {7};
  tracker._frameCount = -1;
  if (tracker.Track(scene().frame, recovery, -1, 10, 3.0, 0.01, true) != 0) state.SkipWithError("face not found");
  for (auto _ : state) {
    if (tracker.Track(scene().frame, tracking, -1, 10, 3.0, 0.01, true) != 0) state.SkipWithError("face lost");
  }
}
BENCHMARK(BM_TrackTemplate)->Unit(benchmark::kMillisecond);

// A frame after a loss: detection, placement and fits with windows 11, 9, 7.
static void BM_TrackDetect(benchmark::State& state) {
  FACEFIT::Tracker& tracker = scene().tracker;
  std::vector<int> recovery = {11, 9, 7};
  for (auto _ : state) {
    tracker._frameCount = -1;
    if (tracker.Track(scene().frame, recovery, -1, 10, 3.0, 0.01, true) != 0) state.SkipWithError("face not found");
  }
}
BENCHMARK(BM_TrackDetect)->Unit(benchmark::kMillisecond);
