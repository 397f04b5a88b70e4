// The installation's main thread on the synthetic face at 1920 x 1200, with
// the analysis and the visuals running, through the kit's own loop (frame
// limiter, update, draw, buffer swap, events): what a frame costs the main
// thread, how long a camera frame takes to come back from the tracker, and
// the update's spread in wall and CPU time, and what the main thread
// allocates per frame. Run under a virtual display of that size:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/app/app_bench
#include <benchmark/benchmark.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "../BenchSupport.h"
#include "SyntheticFaceSource.h"
#include "ofAppGLFWWindow.h"
#include "testApp.h"

// The main thread's heap blocks and bytes, the GL driver's included: this
// executable's malloc stands in front of the C library's for every library.
// Counted only while a benchmark asks, and only on the thread that asked;
// blocks asked for from inside the GL driver (a loaded "*_dri.so") are also
// counted apart.
namespace {
std::atomic<bool> counting{false};
pthread_t countedThread;
std::size_t countedBlocks = 0, countedBytes = 0, driverBlocks = 0, driverBytes = 0;
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> driverCode;  // [begin, end) of each segment

int findDriver(dl_phdr_info* info, std::size_t, void*) {
  if (!std::strstr(info->dlpi_name, "_dri.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      const std::uintptr_t begin = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      driverCode.emplace_back(begin, begin + info->dlpi_phdr[i].p_memsz);
    }
  return 0;
}

void count(std::size_t bytes, const void* caller) {
  if (!counting.load(std::memory_order_relaxed) || !pthread_equal(pthread_self(), countedThread)) return;
  countedBlocks++;
  countedBytes += bytes;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(caller);
  for (const auto& [begin, end] : driverCode)
    if (at >= begin && at < end) {
      driverBlocks++;
      driverBytes += bytes;
    }
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* malloc(std::size_t n) {
  count(n, __builtin_return_address(0));
  return __libc_malloc(n);
}
void* calloc(std::size_t k, std::size_t n) {
  count(k * n, __builtin_return_address(0));
  return __libc_calloc(k, n);
}
void* realloc(void* p, std::size_t n) {
  count(n, __builtin_return_address(0));
  return __libc_realloc(p, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  count(n, __builtin_return_address(0));
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : ENOMEM;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  count(n, __builtin_return_address(0));
  return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  count(n, __builtin_return_address(0));
  return __libc_memalign(alignment, n);
}
}

namespace {

using Clock = std::chrono::steady_clock;

// Counts the calling thread's allocations from here until stop().
struct AllocationCount {
  AllocationCount() {
    if (driverCode.empty()) dl_iterate_phdr(findDriver, nullptr);
    countedThread = pthread_self();
    countedBlocks = countedBytes = driverBlocks = driverBytes = 0;
    counting = true;
  }
  void stop() { counting = false; }
  std::size_t blocks() const { return countedBlocks; }
  std::size_t bytes() const { return countedBytes; }
  std::size_t inDriverBlocks() const { return driverBlocks; }
  std::size_t inDriverBytes() const { return driverBytes; }
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times the application's own update and draw handlers from listeners
// around them; the draw's time includes finishing its GL work, which the
// buffer swap would otherwise absorb.
struct Stopwatch {
  Clock::time_point updateStart, drawStart;
  double updateCpuStart = 0;
  double updateMs = 0, updateCpuMs = 0, drawMs = 0;
  void beforeUpdate(ofEventArgs&) {
    updateStart = Clock::now();
    updateCpuStart = benchsupport::ThreadCpuMs();
  }
  void afterUpdate(ofEventArgs&) {
    updateMs = Millis(Clock::now() - updateStart);
    updateCpuMs = benchsupport::ThreadCpuMs() - updateCpuStart;
  }
  void beforeDraw(ofEventArgs&) { drawStart = Clock::now(); }
  void afterDraw(ofEventArgs&) {
    glFinish();
    drawMs = Millis(Clock::now() - drawStart);
  }
};

// The installation, set up once per process (its heap objects live until
// the process ends, as in the program) and calibrated on the face.
class Installation {
 public:
  static Installation& get() {
    if (!made) made = new Installation;
    return *made;
  }
  // Stops the tracker's worker, as the installation's exit does, before the
  // process's static objects (that the worker still uses) are destroyed.
  static void stop() {
    if (made) made->app->exit();
  }

  // One turn of the kit's loop.
  void frame() {
    ofNotifyUpdate();
    ofGetWindowPtr()->display();
  }

  void act(int n) { source->expr = facegen::Performance(n); }

  testApp* app = nullptr;
  std::shared_ptr<facegen::SyntheticFaceSource> source;
  Stopwatch watch;
  bool calibrated = false;

 private:
  static inline Installation* made = nullptr;

  Installation() {
    ofSetupOpenGL(1920, 1200, OF_WINDOW);
    ofSetWorkingDirectoryToDefault();
    source = std::make_shared<facegen::SyntheticFaceSource>();
    source->face = true;
    ofSetDefaultVideoFrameSource(source);
    app = new testApp();
    ofCoreEvents& events = ofEvents();
    events.update.add(&watch, &Stopwatch::beforeUpdate, OF_EVENT_ORDER_BEFORE_APP);
    events.update.add(static_cast<ofBaseApp*>(app), &ofBaseApp::update, OF_EVENT_ORDER_APP);
    events.update.add(&watch, &Stopwatch::afterUpdate, OF_EVENT_ORDER_AFTER_APP);
    events.draw.add(&watch, &Stopwatch::beforeDraw, OF_EVENT_ORDER_BEFORE_APP);
    events.draw.add(static_cast<ofBaseApp*>(app), &ofBaseApp::draw, OF_EVENT_ORDER_APP);
    events.draw.add(&watch, &Stopwatch::afterDraw, OF_EVENT_ORDER_AFTER_APP);
    app->setup();
    for (int i = 0; i < 900 && !app->analyzers[0].calibrated; i++) frame();
    calibrated = app->analyzers[0].calibrated;
  }
};

}  // namespace

// One frame of the main thread, update plus draw, while the face closes an
// eye, opens and closes its mouth (facegen::Performance): the iteration time is the frame's cost
// (target: under 10 ms, 0.3 of the 33 ms budget).
static void BM_MainThreadFrame(benchmark::State& state) {
  Installation& it = Installation::get();
  if (!it.calibrated) return state.SkipWithError("the face was not calibrated");
  std::vector<double> updates, draws;
  int n = 0, letters = 0, sprites = 0;
  for (auto _ : state) {
    it.act(n++);
    it.frame();
    updates.push_back(it.watch.updateMs);
    draws.push_back(it.watch.drawMs);
    state.SetIterationTime((it.watch.updateMs + it.watch.drawMs) / 1000);
    const kvLetterDrawer& d = it.app->letterDrawer;
    letters = std::max(letters, int(d.eyeBoxes.circles.size() + d.nostrilBoxes.circles.size()));
    sprites = std::max(sprites, int(d.textures.sprites.size()));
  }
  state.counters["update_ms"] = std::accumulate(updates.begin(), updates.end(), 0.0) / updates.size();
  state.counters["draw_ms"] = std::accumulate(draws.begin(), draws.end(), 0.0) / draws.size();
  state.counters["draw_p95_ms"] = benchsupport::Percentile(draws, 0.95);
  state.counters["max_letters"] = letters;
  state.counters["max_sprites"] = sprites;
  benchsupport::ReportLoad(state);
}
BENCHMARK(BM_MainThreadFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2 * facegen::kPerformanceFrames);

// From the update that hands the tracker the first frame of a moved face
// until the update that reads back a pose which has followed it half-way:
// steps of 8 pixels, alternately right and left, while tracking. The
// iteration time is that delay (target: at most 2 frames, 67 ms).
static void BM_HandOverToReadBack(benchmark::State& state) {
  Installation& it = Installation::get();
  if (!it.calibrated) return state.SkipWithError("the face was not calibrated");
  it.act(0);  // both eyes open, mouth closed
  const double home = it.source->pose.x;
  std::vector<double> frames;
  int step = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; i++) it.frame();  // settled
    const double from = it.app->facePosition.x;
    it.source->pose.x = step++ % 2 ? home : home + 8;
    it.frame();
    const Clock::time_point handed = it.watch.updateStart;
    int waited = 0;
    while (std::abs(it.app->facePosition.x - from) < 4 && waited < 60) {
      it.frame();
      waited++;
    }
    if (waited == 60) return state.SkipWithError("the tracker did not follow the face");
    frames.push_back(waited);
    state.SetIterationTime(Millis(it.watch.updateStart - handed) / 1000);
  }
  it.source->pose.x = home;
  state.counters["frames_mean"] = std::accumulate(frames.begin(), frames.end(), 0.0) / frames.size();
  state.counters["frames_max"] = *std::max_element(frames.begin(), frames.end());
  benchsupport::ReportLoad(state);
}
BENCHMARK(BM_HandOverToReadBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// 1000 frames of the performance: the iteration time is the longest single
// update (targets: at most 1 ms of CPU at p50, at most 2 ms of wall time at
// p99, the main thread never waiting for a fit or for the GL), with the
// update's wall and CPU time spread and the main thread's allocations per
// whole frame (update, draw and swap; targets: at most 50 blocks and 100 kB),
// with the GL driver's share apart.
static void BM_LongestUpdate(benchmark::State& state) {
  Installation& it = Installation::get();
  if (!it.calibrated) return state.SkipWithError("the face was not calibrated");
  constexpr int kFrames = 1000;
  std::vector<double> wall, cpu, blocks, kilobytes, glBlocks, glKilobytes;
  for (auto _ : state) {
    wall.clear(), cpu.clear(), blocks.clear(), kilobytes.clear(), glBlocks.clear(), glKilobytes.clear();
    for (int n = 0; n < kFrames; n++) {
      it.act(n);
      AllocationCount allocations;
      it.frame();
      allocations.stop();
      wall.push_back(it.watch.updateMs);
      cpu.push_back(it.watch.updateCpuMs);
      blocks.push_back(static_cast<double>(allocations.blocks()));
      kilobytes.push_back(allocations.bytes() / 1024.0);
      glBlocks.push_back(static_cast<double>(allocations.inDriverBlocks()));
      glKilobytes.push_back(allocations.inDriverBytes() / 1024.0);
    }
    state.SetIterationTime(*std::max_element(wall.begin(), wall.end()) / 1000);
  }
  benchsupport::ReportSpread(state, "update_ms", wall);
  benchsupport::ReportSpread(state, "update_cpu_ms", cpu);
  state.counters["alloc_blocks_mean"] = std::accumulate(blocks.begin(), blocks.end(), 0.0) / kFrames;
  state.counters["alloc_blocks_p50"] = benchsupport::Percentile(blocks, 0.5);
  state.counters["alloc_kB_mean"] = std::accumulate(kilobytes.begin(), kilobytes.end(), 0.0) / kFrames;
  state.counters["alloc_kB_p50"] = benchsupport::Percentile(kilobytes, 0.5);
  state.counters["alloc_gl_blocks_mean"] = std::accumulate(glBlocks.begin(), glBlocks.end(), 0.0) / kFrames;
  state.counters["alloc_gl_kB_mean"] = std::accumulate(glKilobytes.begin(), glKilobytes.end(), 0.0) / kFrames;
  benchsupport::ReportLoad(state);
}
BENCHMARK(BM_LongestUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Installation::stop();
  return 0;
}
