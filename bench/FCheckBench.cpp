#include <benchmark/benchmark.h>

#include <sstream>

#include "FaceFit/FCheck.h"
#include "ModelWriter.h"
#include "SmallModel.h"

// One failure check of a 66-landmark shape on a VGA frame; the reference
// shape is scaled by state.range(0), so the region grows with its square.
static void BM_FCheck(benchmark::State& state) {
  const testsupport::SmallModel model(66, 2);
  FACEFIT::FCheck f;
  modelwriter::MakePAW(model.rshape * (double)state.range(0), model.triangles, f._paw);
  f._weights = cv::Mat(f._paw._pixelCount, 1, CV_64F);
  cv::randu(f._weights, -1, 1);
  std::istringstream s(modelwriter::Text(f));
  FACEFIT::FCheck loaded;
  loaded.Read(s);

  cv::Mat frame(480, 640, CV_8U);
  cv::randu(frame, 0, 256);
  cv::Mat shape = model.rshape * (1.1 * (double)state.range(0));
  shape.rowRange(0, 66) += 320.25;
  shape.rowRange(66, 132) += 240.5;
  for (auto _ : state) benchmark::DoNotOptimize(loaded.Check(frame, shape));
  state.counters["pixels"] = loaded._paw._pixelCount;
}
BENCHMARK(BM_FCheck)->Arg(2)->Arg(4)->Arg(8);
