#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <opencv2/imgproc.hpp>

#include "FaceFit/CLM.h"
#include "ModelWriter.h"
#include "PatchExperts.h"

namespace {

// A type-0 expert with a bright-spot template of the given support.
FACEFIT::MPatch SpotExpert(int support) {
  const cv::Size size(support, support);
  return testsupport::MakeExpert({testsupport::MakePatch(0, -10, 5, testsupport::CentredSpot(size, 2.0))}, size);
}

}  // namespace

// One landmark's response map for a window size of w (state.range(0)), 11 x 11 support.
static void BM_MPatchResponse(benchmark::State& state) {
  const int w = (int)state.range(0), support = 11;
  FACEFIT::MPatch expert = SpotExpert(support);
  cv::Mat window(w + support - 1, w + support - 1, CV_32F);
  cv::randu(window, 0, 255);
  cv::Mat store(11, 11, CV_64F);
  cv::Mat resp = store(cv::Rect(0, 0, w, w));
  for (auto _ : state) {
    expert.Response(window, resp);
    benchmark::DoNotOptimize(resp.data);
  }
}
BENCHMARK(BM_MPatchResponse)->Arg(7)->Arg(11);

namespace {

// 66 landmarks on a bent ellipse, 24 orthonormal modes, one view, 11 x 11
// experts, read through the model reader; a 640 x 480 frame with a spot at
// every landmark of a face about 200 pixels wide.
struct FitScene {
  static constexpr int n = 66, m = 24;

  FitScene() {
    cv::RNG rng(66);
    FACEFIT::CLM model;
    cv::Mat M(3 * n, 1, CV_64F);
    for (int i = 0; i < n; i++) {
      const double t = 2 * CV_PI * i / n, r = 0.3 + 0.7 * (i % 3) / 2.0;
      M.at<double>(i) = 50 * r * std::cos(t);
      M.at<double>(i + n) = 60 * r * std::sin(t);
      M.at<double>(i + 2 * n) = 20 * std::cos(t) * std::cos(t);
    }
    cv::Mat basis(3 * n, m, CV_64F), w, u, vt;
    rng.fill(basis, cv::RNG::UNIFORM, -1, 1);
    cv::SVD::compute(basis, w, u, vt);
    model._shapeModel._M = M;
    model._shapeModel._V = u;
    model._shapeModel._E.create(1, m, CV_64F);
    for (int k = 0; k < m; k++) model._shapeModel._E.at<double>(k) = 100.0 / (k + 1);
    model._refShape = M.rowRange(0, 2 * n).clone();
    model._viewCentres = {cv::Mat::zeros(3, 1, CV_64F)};
    model._visibility = {cv::Mat(n, 1, CV_32S, cv::Scalar(1))};
    model._experts = {std::vector<FACEFIT::MPatch>(n, SpotExpert(11))};
    std::stringstream s;
    modelwriter::WriteCLM(s, model);
    clm.Read(s);

    start = (cv::Mat_<double>(6, 1) << 2.0, 0.05, -0.1, 0.05, 320, 240);
    Reset();
    cv::Mat shape(2 * n, 1, CV_64F), truth = start.clone();
    truth.at<double>(4) += 3;
    clm._shapeModel.CalcShape2D(shape, clm.plocal, truth);
    frame = cv::Mat(480, 640, CV_8U, cv::Scalar(40));
    for (int i = 0; i < n; i++)
      cv::circle(frame, cv::Point2d(shape.at<double>(i), shape.at<double>(i + n)), 2, cv::Scalar(220), -1);
  }
  void Reset() {
    clm.plocal = cv::Mat::zeros(m, 1, CV_64F);
    start.copyTo(clm.pglobl);
  }

  FACEFIT::CLM clm;
  cv::Mat start, frame;
};

}  // namespace

// With tolerance 0 every pass runs all 10 iterations: the cost of a frame that
// does not converge early; 0.01 is the system's tolerance.
static void BM_CLMFit(benchmark::State& state, std::vector<int> sizes, double tolerance) {
  FitScene scene;
  for (auto _ : state) {
    scene.Reset();
    scene.clm.Fit(scene.frame, sizes, 10, 3.0, tolerance);
    benchmark::DoNotOptimize(scene.clm.pglobl.data);
  }
}
BENCHMARK_CAPTURE(BM_CLMFit, w7_tol0, std::vector<int>{7}, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CLMFit, w11_9_7_tol0, std::vector<int>{11, 9, 7}, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CLMFit, w7_tol001, std::vector<int>{7}, 0.01)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CLMFit, w11_9_7_tol001, std::vector<int>{11, 9, 7}, 0.01)->Unit(benchmark::kMillisecond);
