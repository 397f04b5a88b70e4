#include <benchmark/benchmark.h>

#include <sstream>

#include "FaceFit/IO.h"
#include "ModelWriter.h"

// Reading a matrix the size of a 66-landmark, 24-mode shape basis.
static void BM_ReadMat(benchmark::State& state) {
  cv::Mat V(198, 24, CV_64F);
  cv::randu(V, -1, 1);
  const std::string model = modelwriter::Text(V);
  for (auto _ : state) {
    std::istringstream s(model);
    cv::Mat M;
    FACEFIT::IO::ReadMat(s, M);
    benchmark::DoNotOptimize(M.data);
  }
}
BENCHMARK(BM_ReadMat);
