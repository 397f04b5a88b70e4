/*
 * Benchmarks the point model's Jacobian and its fit of parameters to a 2D shape on a random model
 * the tracker's size. The model is written as text and read back, so each benchmark uses a PDM set
 * up by its own Read.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "FaceFit/PDM.h"
#include "ModelWriter.h"

namespace {

// A model the size of the tracker's: 66 landmarks, 24 orthonormal modes.
void LoadFaceSizedModel(FACEFIT::PDM& pdm) {
  const int n = 66, m = 24;
  cv::RNG rng(3);
  FACEFIT::PDM source;
  source._M.create(3 * n, 1, CV_64F);
  rng.fill(source._M, cv::RNG::UNIFORM, -50.0, 50.0);
  cv::Mat A(3 * n, m, CV_64F);
  rng.fill(A, cv::RNG::NORMAL, 0.0, 1.0);
  // The left singular vectors of a random Gaussian matrix give 24 orthonormal modes over 198
  // coordinates.
  source._V = cv::SVD(A).u;
  source._E = cv::Mat(1, m, CV_64F, cv::Scalar(25.0));
  std::stringstream s;
  modelwriter::WritePDM(s, source);
  pdm.Read(s);
}

cv::Mat SomeLocals(int m) {
  cv::Mat plocal(m, 1, CV_64F);
  // A fixed seed gives every run the same local parameters.
  cv::RNG(5).fill(plocal, cv::RNG::UNIFORM, -5.0, 5.0);
  return plocal;
}

}  // namespace

static void BM_CalcJacob(benchmark::State& state) {
  FACEFIT::PDM pdm;
  LoadFaceSizedModel(pdm);
  cv::Mat plocal = SomeLocals(pdm.nModes());
  cv::Mat pglobl = (cv::Mat_<double>(6, 1) << 2.5, 0.1, -0.2, 0.3, 320, 240);
  // Two rows per point, six global columns plus one per mode: 132 x 30 here.
  cv::Mat J(2 * pdm.nPoints(), 6 + pdm.nModes(), CV_64F);
  for (auto _ : state) {
    pdm.CalcJacob(plocal, pglobl, J);
    benchmark::DoNotOptimize(J.data);
  }
}
BENCHMARK(BM_CalcJacob);

static void BM_CalcParams(benchmark::State& state) {
  FACEFIT::PDM pdm;
  LoadFaceSizedModel(pdm);
  cv::Mat plocal = SomeLocals(pdm.nModes());
  cv::Mat pglobl = (cv::Mat_<double>(6, 1) << 2.5, 0.1, -0.2, 0.3, 320, 240);
  cv::Mat s(2 * pdm.nPoints(), 1, CV_64F);
  // CalcParams overwrites plocal and pglobl, so each later iteration refits the same shape from
  // the previous fit.
  pdm.CalcShape2D(s, plocal, pglobl);
  for (auto _ : state) {
    pdm.CalcParams(s, plocal, pglobl);
    benchmark::DoNotOptimize(pglobl.data);
  }
}
BENCHMARK(BM_CalcParams);
