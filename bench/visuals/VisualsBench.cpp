// Main-thread cost of the letter visuals at full screen: one letter world's
// update and draw with 200 letters on screen, and the sprites with all 95
// slots taken. Needs an X display (run under xvfb-run without one).
// Each runs in three forms: the update alone; update and draw (what the main
// thread spends issuing the frame); and update, draw and glFinish, which
// waits until software GL has rasterised what was drawn (work a GPU would do).
#include <benchmark/benchmark.h>

#include <vector>

#include "kvBoxManager.h"
#include "kvImageManager.h"
#include "kvTextureManager.h"
#include "ofMain.h"

namespace {

enum Measured { UPDATE = 0, UPDATE_DRAW = 1, UPDATE_DRAW_FINISH = 2 };

constexpr int kWidth = 1920, kHeight = 1200;

// The window and seven 128 x 128 letter images, as the shipped sentence has.
kvImageManager& Images() {
  static kvImageManager images = [] {
    ofSetupOpenGL(kWidth, kHeight, OF_WINDOW);
    ofEnableAlphaBlending();
    kvImageManager made;
    auto sentence = std::make_shared<kvSentence>();
    std::vector<unsigned char> pixels(128 * 128 * 4, 255);
    for (int i = 0; i < 7; ++i) {
      sentence->images.emplace_back();
      sentence->images.back().setFromPixels(pixels.data(), 128, 128, OF_IMAGE_COLOR_ALPHA);
    }
    made.sentences.push_back(sentence);
    return made;
  }();
  return images;
}

void TopUp(kvBoxManager& boxes, size_t letters) {
  while (boxes.circles.size() < letters)
    boxes.add(ofVec2f(ofRandom(kWidth), ofRandom(kHeight * 0.3f, kHeight - 40.0f)), ofVec2f(ofRandom(-1, 1), 0), 0.9f,
              ofRandom(23, 33), 0, int(ofRandom(7)));
}

// Letters fall, land and go after four contacts; the missing ones are put
// back (untimed) before every iteration, so 200 are always on screen, many
// of them touching the ground or each other.
void BM_LettersUpdateAndDraw(benchmark::State& state) {
  kvImageManager& images = Images();
  ofSeedRandom(11);
  kvBoxManager boxes;
  boxes.setup(0, &images);
  const size_t letters = size_t(state.range(0));
  TopUp(boxes, letters);
  for (int i = 0; i < 60; ++i) {  // into the steady state
    boxes.update();
    TopUp(boxes, letters);
  }
  const int measured = int(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    TopUp(boxes, letters);
    ofClear(0, 0, 0, 255);
    glFinish();
    state.ResumeTiming();
    boxes.update();
    if (measured >= UPDATE_DRAW) boxes.draw();
    if (measured == UPDATE_DRAW_FINISH) glFinish();
  }
}
BENCHMARK(BM_LettersUpdateAndDraw)
    ->ArgNames({"letters", "measured"})
    ->ArgsProduct({{200}, {UPDATE, UPDATE_DRAW, UPDATE_DRAW_FINISH}})
    ->Unit(benchmark::kMicrosecond);

// 95 sprites: every slot of the circle and the two grids, all alive (the
// clock stands still).
void BM_SpritesUpdateAndDraw(benchmark::State& state) {
  kvImageManager& images = Images();
  ofSeedRandom(11);
  ofSetElapsedTimeSource([] { return 1000000ULL; });
  kvTextureManager sprites;
  sprites.setup(&images);
  for (int i = 0; i < 95; ++i) sprites.add(ofVec2f(kWidth / 2, kHeight * 0.6f), ofRandom(20, 60), 0, i % 7);
  const int measured = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ofClear(0, 0, 0, 255);
    glFinish();
    state.ResumeTiming();
    sprites.update();
    if (measured >= UPDATE_DRAW) sprites.draw();
    if (measured == UPDATE_DRAW_FINISH) glFinish();
  }
  ofSetElapsedTimeSource(nullptr);
}
BENCHMARK(BM_SpritesUpdateAndDraw)
    ->ArgName("measured")
    ->DenseRange(UPDATE, UPDATE_DRAW_FINISH)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
