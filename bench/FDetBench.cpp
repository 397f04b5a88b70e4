#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "BenchSupport.h"
#include "FaceFit/FDet.h"
#include "FaceFit/Tracker.h"
#include "FaceImages.h"
#include "HaarXml.h"
#include "ModelWriter.h"

namespace {

// The shipped model's detector settings, so that the pair below compares our
// search of its cascade of stumps with OpenCV's.
const char* kCascade = "haarcascade_frontalface_alt.xml";
constexpr int kMinSize = 30, kNeighbours = 3;
constexpr double kStep = 1.09;

// Grace Hopper's portrait fitted into a 640 x 480 grey frame.
cv::Mat frame() {
  cv::Mat out(480, 640, CV_8U, cv::Scalar(110));
  const cv::Mat photo = faceimages::Faces()[0].grey;
  const int w = photo.cols * 480 / photo.rows;
  cv::resize(photo, out(cv::Rect((640 - w) / 2, 0, w, 480)), cv::Size(w, 480), 0, 0, cv::INTER_AREA);
  return out;
}

// Arg: the detector's image downscale factor.
void BM_FDetDetect(benchmark::State& state) {
  const double scale = (double)state.range(0);
  std::istringstream model(modelwriter::Text(
      modelwriter::Detector{kNeighbours, kMinSize, scale, kStep, modelwriter::ReadCascade(haarxml::Opencv(kCascade))}));
  FACEFIT::FDet det;
  det.Read(model);
  const cv::Mat im = frame();
  for (auto _ : state) benchmark::DoNotOptimize(det.Detect(im));
  state.counters["found"] = det._nfound;
}
BENCHMARK(BM_FDetDetect)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same frame, shrink, equalisation and search settings straight through
// cv::CascadeClassifier on the original cascade file.
void BM_CascadeClassifierDetect(benchmark::State& state) {
  const double scale = (double)state.range(0);
  cv::CascadeClassifier reference(haarxml::Opencv(kCascade));
  const cv::Mat im = frame();
  const int m = (int)(kMinSize / scale);
  cv::Mat small;
  std::vector<cv::Rect> boxes;
  for (auto _ : state) {
    cv::resize(im, small, cv::Size((int)lrint(im.cols / scale), (int)lrint(im.rows / scale)), 0, 0, cv::INTER_LINEAR);
    cv::equalizeHist(small, small);
    reference.detectMultiScale(small, boxes, kStep, kNeighbours, 0, cv::Size(m, m), cv::Size());
    benchmark::DoNotOptimize(boxes.data());
  }
  state.counters["found"] = (double)boxes.size();
}
BENCHMARK(BM_CascadeClassifierDetect)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The detector of the shipped face model, with its own settings, on the same
// 640 x 480 frame: the frame must cost at most 20 ms on an idle 8-core machine.
// Wall time; the CPU column is the calling thread's, cpu_ms that of all
// threads. Arg: OpenCV's thread count.
void BM_ShippedModelDetect(benchmark::State& state) {
  benchsupport::CvThreads threads(state, (int)state.range(0));
  FACEFIT::Tracker tracker;
  tracker.Load(SHIPPED_DATA_DIR "model/face.model");
  const cv::Mat im = frame();
  double cpuMs = 0;
  for (auto _ : state) {
    const double start = benchsupport::ProcessCpuMs();
    benchmark::DoNotOptimize(tracker._detector.Detect(im));
    cpuMs += benchsupport::ProcessCpuMs() - start;
  }
  state.counters["cpu_ms"] = cpuMs / state.iterations();
  state.counters["found"] = tracker._detector._nfound;
  state.counters["downscale"] = tracker._detector._scale;
  benchsupport::ReportLoad(state);
}
BENCHMARK(BM_ShippedModelDetect)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
