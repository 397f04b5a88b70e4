#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "BenchSupport.h"
#include "FaceFit/Tracker.h"
#include "FaceImages.h"
#include "SyntheticFace.h"
#include "ofxFaceFitter.h"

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

// The shipped model and a real face: Grace Hopper's portrait fitted into a
// 640 x 480 grey frame.
struct ShippedScene {
  ShippedScene() : frame(480, 640, CV_8U, cv::Scalar(110)) {
    tracker.Load(SHIPPED_DATA_DIR "model/face.model");
    const cv::Mat photo = faceimages::Faces()[0].grey;
    const int w = photo.cols * 480 / photo.rows;
    cv::resize(photo, frame(cv::Rect((640 - w) / 2, 0, w, 480)), cv::Size(w, 480), 0, 0, cv::INTER_AREA);
  }
  FACEFIT::Tracker tracker;
  cv::Mat frame;
};

ShippedScene& shipped() {
  static ShippedScene s;
  return s;
}

// `tracker` on `frame` with the wrapper's settings: windows 11, 9, 7 from a
// detection (detect), 7 from the last fit; 0 when the face was found.
int trackWithWrapperSettings(FACEFIT::Tracker& tracker, const cv::Mat& frame, bool detect) {
  std::vector<int> windows = detect ? ofxFaceFitter::kRecoveryWindows : ofxFaceFitter::kTrackingWindows;
  if (detect) tracker._frameCount = -1;
  return tracker.Track(frame, windows, -1, ofxFaceFitter::kIterations, ofxFaceFitter::kClamp, ofxFaceFitter::kTolerance,
                       true);
}

// Tracked frames (detect false) or detection frames of `tracker` on `frame`;
// wall time, with the CPU time of every thread and the load beside it.
void trackFrames(benchmark::State& state, FACEFIT::Tracker& tracker, const cv::Mat& frame, bool detect) {
  if (trackWithWrapperSettings(tracker, frame, true) != 0) return state.SkipWithError("face not found");
  for (auto _ : state)
    if (trackWithWrapperSettings(tracker, frame, detect) != 0) return state.SkipWithError("face lost");
  state.counters["threads"] = cv::getNumThreads();
  benchsupport::ReportLoad(state);
}

// The training material's videos (tools/facetrain/fetch-material.sh): a
// webcam clip of 160 x 120 and an animated film.
const char* const kVideos[] = {"kphotoalbum-movie.avi", "Megamind.avi"};
// The camera's width, to which a narrower recording is enlarged as the face
// model tool enlarges it.
constexpr int kCameraWidth = 640;

// Every frame of video `video` of kVideos as the tracker takes it (8-bit
// grey), decoded once; empty when the file cannot be read.
const std::vector<cv::Mat>& videoFrames(int video) {
  static std::map<int, std::vector<cv::Mat>> decoded;
  const auto found = decoded.find(video);
  if (found != decoded.end()) return found->second;
  std::vector<cv::Mat>& frames = decoded[video];
  cv::VideoCapture capture(faceimages::CacheFolder() + "/training/video/" + kVideos[video], cv::CAP_FFMPEG);
  cv::Mat frame;
  while (capture.isOpened() && capture.read(frame)) {
    const double enlarge = (double)kCameraWidth / frame.cols;
    if (enlarge > 1) cv::resize(frame, frame, cv::Size(), enlarge, enlarge, cv::INTER_CUBIC);
    frames.emplace_back();
    cv::cvtColor(frame, frames.back(), cv::COLOR_BGR2GRAY);
  }
  return frames;
}

// Wall and all threads' CPU time summed over frames.
struct FrameCost {
  int frames = 0;
  double wallMs = 0, cpuMs = 0;
};

// Plays frames to a tracker as the wrapper plays the camera's, the detector
// searching whenever the face is lost; after the last frame it starts again
// from the first as from a new start, so that every pass fits alike.
class VideoPlayer {
 public:
  VideoPlayer(FACEFIT::Tracker& tracker, const std::vector<cv::Mat>& frames) : tracker_(tracker), frames_(frames) {
    restart();
  }
  // Whether the next frame starts with the detector.
  bool detecting() {
    if (next_ == frames_.size()) restart();
    return tracker_._frameCount < 0;
  }
  // Tracks the next frame, adding its cost to `cost`.
  void play(FrameCost& cost) {
    const bool detect = detecting();
    const double wall = benchsupport::ClockMs(CLOCK_MONOTONIC), cpu = benchsupport::ProcessCpuMs();
    if (trackWithWrapperSettings(tracker_, frames_[next_++], detect) != 0) tracker_._frameCount = -1;
    cost.frames++;
    cost.wallMs += benchsupport::ClockMs(CLOCK_MONOTONIC) - wall;
    cost.cpuMs += benchsupport::ProcessCpuMs() - cpu;
  }

 private:
  void restart() {
    next_ = 0;
    tracker_._frameCount = -1;
    tracker_._fitModel._shapeModel.Identity(tracker_._fitModel.plocal, tracker_._fitModel.pglobl);
  }
  FACEFIT::Tracker& tracker_;
  const std::vector<cv::Mat>& frames_;
  std::size_t next_ = 0;
};

}  // namespace

// A tracked frame: template search, one fit with window 7, failure check and
// the new template (target with the shipped model: at most 1.5 ms of wall time
// on an idle 8-core machine). Arg 0 the synthetic face's model, 1 the shipped
// model on a real face.
static void BM_TrackTemplate(benchmark::State& state) {
  if (state.range(0) == 0) return trackFrames(state, scene().tracker, scene().frame, false);
  trackFrames(state, shipped().tracker, shipped().frame, false);
}
BENCHMARK(BM_TrackTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A frame after a loss: detection, placement and fits with windows 11, 9, 7
// (target with the shipped model: at most 10 ms of wall time). Args as above.
static void BM_TrackDetect(benchmark::State& state) {
  if (state.range(0) == 0) return trackFrames(state, scene().tracker, scene().frame, true);
  trackFrames(state, shipped().tracker, shipped().frame, true);
}
BENCHMARK(BM_TrackDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The shipped model tracking a real video frame by frame (decoded before
// timing), as the wrapper tracks the camera. Each iteration times one tracked
// frame (one that starts from the last fit's template); the frames that start
// with the detector pass with the timers stopped. Wall time per tracked frame;
// the CPU column is the calling thread's alone, cpu_ms that of all threads
// (OpenCV's pool among them); detect_ms and detect_cpu_ms are the same for
// the detection frames, detect_share their share of the frames. Args: the
// video of kVideos, OpenCV's thread count.
static void BM_TrackVideo(benchmark::State& state) {
  const int video = (int)state.range(0);
  const std::vector<cv::Mat>& frames = videoFrames(video);
  if (frames.empty())
    return state.SkipWithError(
        (std::string(kVideos[video]) + " not found: run tools/facetrain/fetch-material.sh").c_str());
  benchsupport::CvThreads threads(state, (int)state.range(1));
  VideoPlayer player(shipped().tracker, frames);
  FrameCost tracked, detections;
  for (auto _ : state) {
    for (std::size_t inARow = 0; player.detecting(); inARow++) {
      if (inARow > frames.size()) return state.SkipWithError("the face is never tracked");
      state.PauseTiming();
      player.play(detections);
      state.ResumeTiming();
    }
    player.play(tracked);
  }
  state.counters["cpu_ms"] = tracked.cpuMs / tracked.frames;
  if (detections.frames > 0) {
    state.counters["detect_ms"] = detections.wallMs / detections.frames;
    state.counters["detect_cpu_ms"] = detections.cpuMs / detections.frames;
  }
  state.counters["detect_share"] = (double)detections.frames / (detections.frames + tracked.frames);
  benchsupport::ReportLoad(state);
}
BENCHMARK(BM_TrackVideo)
    ->ArgNames({"video", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
