// The camera's frame age: how old the frame is that update() hands the
// application, with a 640 x 480 camera at 30 frames per second (a driver in
// memory) and the application's loop at 30 updates per second, out of step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FakeCamera.h"
#include "ofVideoGrabber.h"

namespace {
using Clock = std::chrono::steady_clock;
}

// Each iteration is one update of the application; "age_ms" is the mean age of
// the frames it got (capture to hand-over), "max_age_ms" the oldest, and
// "stale" counts updates that got an older frame than the camera had made 2 ms
// before (none may). It reads only update() and the pixels, which make no GL
// call, so it needs no display.
static void BM_CameraFrameAge(benchmark::State& state) {
  auto camera = std::make_shared<kitgl::FakeCamera>(640, 480);
  ofVideoGrabber grabber;
  grabber.setDeviceCalls(camera);
  if (!grabber.initGrabber(640, 480) || !camera->waitIdle()) state.SkipWithError("the camera did not open");

  // The camera: frame n (its bytes n % 256) at n / 30 s.
  std::array<std::atomic<Clock::rep>, 256> capturedAt{};
  std::atomic<int> captured{0};
  std::atomic<bool> running{true};
  std::thread driver([&] {
    const auto start = Clock::now();
    for (int n = 0; running; n++) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000LL / 30));
      capturedAt[n % 256] = Clock::now().time_since_epoch().count();
      if (camera->capture({(unsigned char)(n % 256)})) captured = n;
    }
  });

  double ageSum = 0, maxAge = 0;
  int frames = 0, stale = 0;
  // A period a little off the camera's, so the two loops meet at every phase.
  const auto period = std::chrono::microseconds(33700);
  auto next = Clock::now() + period;
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    next += period;
    const int newestBefore = captured;  // made at least this long before the update
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    grabber.update();
    const auto now = Clock::now().time_since_epoch().count();
    if (!grabber.isFrameNew()) continue;
    const int value = grabber.getPixelsRef()[0];
    const double age = std::chrono::duration<double, std::milli>(Clock::duration(now - capturedAt[value])).count();
    ageSum += age;
    maxAge = std::max(maxAge, age);
    frames++;
    const int behind = (newestBefore - value + 256) % 256;  // frames, the counter wrapping at 256
    if (behind > 0 && behind < 128) stale++;
  }
  running = false;
  driver.join();
  grabber.close();
  state.counters["age_ms"] = frames ? ageSum / frames : 0;
  state.counters["max_age_ms"] = maxAge;
  state.counters["stale"] = stale;
  state.counters["frames"] = frames;
}
BENCHMARK(BM_CameraFrameAge)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fitting a recorded frame of another size to the camera's 640 x 480 (what
// the main thread does for every frame of a recorded input of that size).
static void BM_FitVideoFrame(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  std::vector<unsigned char> frame(std::size_t(width) * height * 3, 128);
  ofPixels fitted;
  fitted.allocate(640, 480, 3);
  for (auto _ : state) {
    ofFitVideoFrame(frame.data(), width, height, 3, std::size_t(width) * 3, fitted);
    benchmark::DoNotOptimize(fitted.getPixels());
  }
}
BENCHMARK(BM_FitVideoFrame)->Args({720, 528})->Args({1280, 720})->Args({4000, 3000})->Unit(benchmark::kMicrosecond);
