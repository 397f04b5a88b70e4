// The threaded tracker on the synthetic face: how many fits a worker pass
// allows per second, and what the main thread's update costs meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "SyntheticFace.h"
#include "ofFileUtils.h"
#include "ofxFaceFitter.h"
#include "ofxFaceFitterThreaded.h"

namespace {

// The data folder with the face's model files the build made, and a frame of the face.
struct Scene {
  Scene() {
    ofSetDataPathRoot(FACE_DATA_DIR);
    frame = facegen::SyntheticFace::Drawing().Render(facegen::FrontalPose(), facegen::Expression());
  }
  cv::Mat frame;
};

const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

}  // namespace

// One pass of the worker on a tracked 640 x 480 RGB frame: the frame copy and
// the fit from the template ({7}); items per second are the worker's fits per second.
static void BM_WorkerPass(benchmark::State& state) {
  const Scene& scene = TheScene();
  ofxFaceFitter fitter;
  fitter.setup();
  if (!fitter.update(scene.frame) || !fitter.update(scene.frame)) state.SkipWithError("face not tracked");
  cv::Mat workerFrame;
  for (auto _ : state) {
    scene.frame.copyTo(workerFrame);
    benchmark::DoNotOptimize(fitter.update(workerFrame));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main thread's update (frame copy in, results out) while the worker fits
// without pause; with the argument 1 every fit is made slow (no convergence
// test, 1000 iterations, about 200 ms), and update must still cost a frame
// copy, not a fit. The counter gives the longest single update seen.
static void BM_ThreadedUpdate(benchmark::State& state) {
  const Scene& scene = TheScene();
  ofxFaceFitterThreaded tracker;
  if (state.range(0)) {
    tracker.setTolerance(0);
    tracker.setIterations(1000);
  }
  tracker.start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!tracker.update(scene.frame) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!tracker.getFound()) state.SkipWithError("face not tracked");
  double longest = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tracker.update(scene.frame));
    longest =
        std::max(longest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["longest_us"] = longest;
}
BENCHMARK(BM_ThreadedUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
