// Builds face.model, face.tri and face.con from annotated photographs and
// reports how the tracker does with them on faces it was not trained on.
//   train_face_model <material folder> <output folder> [--quick | --evaluate]
// The material folder is the one tools/facetrain/fetch-material.sh fills.
// --quick trains on the first face only and evaluates on the second: a check
// that the whole pipeline runs, not a model to ship. --evaluate trains
// nothing: it reports on the model files already in the output folder.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "Annotator.h"
#include "FaceFit/Tracker.h"
#include "FaceTraining.h"
#include "HaarTraining.h"
#include "Material.h"
#include "ToolFailure.h"
#include "kvFacePartsAnalyzer.h"
#include "kvLetterDrawer.h"
#include "ofMemoryFrameSource.h"
#include "ofVideoGrabber.h"
#include "ofxCv.h"
#include "ofxFaceFitterThreaded.h"

using namespace facetrain;

namespace {

const char* kPredictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
// OpenCV's face cascades (opencv-data), which the size table compares.
const std::string kCascades = "/usr/share/opencv4/haarcascades/";

// Things the annotator takes for faces, by image (the end of its path) and a
// point inside their landmarks' box (image pixels): they are not learnt or
// counted as faces.
struct NotAFace {
  const char* image;
  cv::Point2d inside;
};
const NotAFace kNotFaces[] = {{"/public-domain/astronaut.png", {172, 381}}};  // the mission badge on her suit

bool isNotAFace(const std::string& file, const cv::Mat& shape) {
  std::vector<cv::Point2f> points;
  for (int i = 0; i < n; i++) points.push_back(Landmark(shape, i));
  const cv::Rect2f box = cv::boundingRect(points);
  for (const NotAFace& x : kNotFaces)
    if (file.size() >= strlen(x.image) &&
        file.compare(file.size() - strlen(x.image), std::string::npos, x.image) == 0 && box.contains(x.inside))
      return true;
  return false;
}

constexpr tools::ToolFailure fail("train_face_model");

cv::Mat loadGrey(const std::string& path) {
  cv::Mat c = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (c.empty()) fail("cannot read " + path);
  return c;
}

// Annotations of earlier runs, by image path: one line per image, the path,
// the face count, then each face's 2n coordinates. The predictor is the slow
// part of a run; a deleted file is simply made again.
std::map<std::string, std::vector<cv::Mat>> readAnnotations(const std::string& path) {
  std::map<std::string, std::vector<cv::Mat>> out;
  std::ifstream in(path);
  in.imbue(std::locale::classic());
  std::string file;
  int count;
  while (in >> file >> count && count >= 0 && count < 1000) {
    std::vector<cv::Mat>& shapes = out[file];
    for (int k = 0; k < count; k++) {
      cv::Mat s(2 * n, 1, CV_64F);
      for (int i = 0; i < 2 * n; i++) in >> s.at<double>(i);
      shapes.push_back(s);
    }
    if (!in) out.erase(file);
  }
  return out;
}

void appendAnnotations(const std::string& path, const std::string& file, const std::vector<cv::Mat>& shapes) {
  std::ofstream out(path, std::ios::app);
  out.imbue(std::locale::classic());
  out << file << " " << shapes.size();
  for (const cv::Mat& s : shapes)
    for (int i = 0; i < 2 * n; i++) out << " " << modelwriter::Num(s.at<double>(i));
  out << "\n";
}

cv::Point2d meanOf(const cv::Mat& s, int from, int to) {
  cv::Point2d c(0, 0);
  for (int i = from; i <= to; i++) c += Landmark(s, i);
  return c / (to - from + 1);
}

// Errors of a fit against the annotation, in pixels.
struct Errors {
  double all, eyes, mouth;
};
Errors errors(const cv::Mat& fit, const cv::Mat& truth) {
  const double eyes = 0.5 * (cv::norm(meanOf(fit, 36, 41) - meanOf(truth, 36, 41)) +
                             cv::norm(meanOf(fit, 42, 47) - meanOf(truth, 42, 47)));
  const double mouth =
      0.5 * (cv::norm(Landmark(fit, 48) - Landmark(truth, 48)) + cv::norm(Landmark(fit, 54) - Landmark(truth, 54)));
  return {MeanError(fit, truth), eyes, mouth};
}

struct Tally {
  int count = 0;
  double eyes = 0, mouth = 0;
  void add(const Errors& e) { count++, eyes += e.eyes, mouth += e.mouth; }
  void print(const char* what) const {
    if (count)
      printf("  %-44s eyes %5.2f px, mouth corners %5.2f px (%d fits)\n", what, eyes / count, mouth / count, count);
    else printf("  %-44s no fits\n", what);
  }
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return line;
}

// The image with every annotated face but `face` painted over in its mean
// grey: the installation has one viewer, and a second face in a frame would
// be taken by the detector or counted as a non-face by the failure check.
cv::Mat withOnlyFace(const cv::Mat& grey, const std::vector<cv::Mat>& shapes, const cv::Mat& face) {
  auto head = [&](const cv::Mat& s) {
    std::vector<cv::Point> points;
    for (int i = 0; i < n; i++) points.push_back(Landmark(s, i));
    const cv::Rect box = cv::boundingRect(points);
    const int m = box.width / 4;  // the brow and forehead lie above the landmarks
    return cv::Rect(box.x - m, box.y - 2 * m, box.width + 2 * m, box.height + 3 * m) &
           cv::Rect(0, 0, grey.cols, grey.rows);
  };
  cv::Mat out = grey.clone();
  for (const cv::Mat& s : shapes)
    if (s.data != face.data) out(head(s)).setTo(cv::mean(grey));
  // Where heads overlap, the face itself is kept whole.
  grey(head(face)).copyTo(out(head(face)));
  return out;
}

// The detector's mean time for one frame, milliseconds.
double detectionTime(FACEFIT::FDet& fdet, const cv::Mat& frame) {
  fdet.Detect(frame);
  const int runs = 5;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < runs; r++) fdet.Detect(frame);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
}

// The detector's settings, and the others the size table the tool prints
// compares them with. A viewer 2 m from a common webcam at 640 x 480 has
// outer eye corners about 25 px apart, a box of about 50 px. OpenCV's "alt"
// cascade finds small faces more often than its default one and mistakes far
// fewer scenes for faces, so that a larger false box seldom wins over a small
// face; the frame is searched at its own size (the cascade's 20-px window
// reaches the smallest faces) from 30 px, and 3 neighbours keep more of the
// small faces than 4. A step of 1.09 between window sizes finds the faces at
// every size that 1.1 misses at some (a face whose size falls between two of
// its windows); 1.05 mistook scenes for faces. Starting at 36 px saves about a
// tenth of the search's time and loses a held-out face 25 px between the eyes.
// The model before had the default cascade, downscale 2, 80 px and 4
// neighbours, and found no face below 40 px.
struct DetectorSetting {
  const char* cascade;  // a file in kCascades
  double scale, step;
  int minsize, neighbours;
};
constexpr const char* kAlt = "haarcascade_frontalface_alt.xml";
constexpr const char* kDefault = "haarcascade_frontalface_default.xml";
constexpr DetectorSetting kDetector = {kAlt, 1.0, 1.09, 30, 3};
// The others the size table shows, the chosen one last.
const std::vector<DetectorSetting> kDetectorCandidates = {{kDefault, 2.0, 1.1, 80, 4},
                                                          {kDefault, 1.0, 1.09, 30, 3},
                                                          {kDefault, 1.0, 1.09, 30, 4},
                                                          {"haarcascade_frontalface_alt2.xml", 1.0, 1.09, 30, 3},
                                                          {"haarcascade_frontalface_alt_tree.xml", 1.0, 1.09, 30, 3},
                                                          {kAlt, 1.0, 1.09, 30, 4},
                                                          {kAlt, 1.0, 1.1, 30, 3},
                                                          kDetector};
// Outer-eye distances of the size table, pixels.
const std::vector<double> kEyeSizes = {25, 30, 40, 50, 60, 80, 100, 120};

void setDetector(Model& model, const DetectorSetting& d) {
  try {
    model.detector.cascade = modelwriter::ReadCascade(kCascades + d.cascade);
  } catch (const cv::Exception& e) {
    fail(std::string("cannot read the face cascade: ") + e.what());
  }
  model.detector.scale = d.scale, model.detector.step = d.step;
  model.detector.minsize = d.minsize, model.detector.neighbours = d.neighbours;
}

// Whether the box (the largest the detector found, which the tracker takes)
// lies on the face of `shape` (2n x 1, frame pixels): centred within half an
// eye distance of the landmarks' centre, 1 to 3 eye distances wide.
bool onFace(const cv::Rect& box, const cv::Mat& shape) {
  const double e = EyeDistance(shape);
  const cv::Point2d c = meanOf(shape, 0, n - 1);
  const cv::Point2d b(box.x + box.width / 2.0, box.y + box.height / 2.0);
  return box.width >= e && box.width <= 3 * e && cv::norm(b - c) < 0.5 * e;
}

// The scenes in which the detector finds nothing by itself: behind a face,
// they show what it finds of the face, apart from what it mistakes for one.
std::vector<cv::Mat> cleanScenes(FACEFIT::FDet& fdet, const std::vector<cv::Mat>& scenes) {
  std::vector<cv::Mat> clean;
  for (const cv::Mat& g : scenes)
    if (fdet.Detect(g).width == 0) clean.push_back(g);
  if (clean.empty()) clean.push_back(cv::Mat(kFrame, CV_8U, cv::Scalar(128)));
  return clean;
}

// Whether the detector finds the face at each of kEyeSizes, laid over `scene`.
std::vector<int> foundAt(FACEFIT::FDet& fdet, const Face& f, const cv::Mat& scene) {
  std::vector<int> found;
  for (double e : kEyeSizes) {
    const Face g = ScaledOver(f, e, scene);
    found.push_back(onFace(fdet.Detect(g.grey), g.shape));
  }
  return found;
}

// How many of the faces the detector finds at each of kEyeSizes, face k laid
// over clean scene k (modulo their count).
std::vector<int> foundBySize(FACEFIT::FDet& fdet, const std::vector<Face>& faces, const std::vector<cv::Mat>& clean) {
  std::vector<int> found(kEyeSizes.size(), 0);
  for (size_t i = 0; i < faces.size(); i++) {
    const std::vector<int> at = foundAt(fdet, faces[i], clean[i % clean.size()]);
    for (size_t k = 0; k < at.size(); k++) found[k] += at[k];
  }
  return found;
}

// One frame as the wrapper tracks it: a detector search when the last frame
// was lost, else the tracking windows from the last fit; returns whether the
// fit holds (found and passed by the failure check), `lost` made its opposite.
bool trackFrame(FACEFIT::Tracker& tracker, const cv::Mat& grey, bool& lost) {
  std::vector<int> recovery = ofxFaceFitter::kRecoveryWindows,
                   tracking = ofxFaceFitter::kTrackingWindows;  // Track takes them as mutable references
  if (lost) tracker._frameCount = -1;
  lost = tracker.Track(grey, lost ? recovery : tracking, -1, ofxFaceFitter::kIterations, ofxFaceFitter::kClamp,
                       ofxFaceFitter::kTolerance, true) != 0;
  return !lost;
}

// How many of the faces the tracker takes up from a search at each of
// kEyeSizes, face k laid over clean scene k as above: found, converged and
// passed by the failure check, in one detection frame.
std::vector<int> trackedBySize(FACEFIT::Tracker& tracker, const std::vector<Face>& faces,
                               const std::vector<cv::Mat>& clean) {
  std::vector<int> tracked(kEyeSizes.size(), 0);
  for (size_t k = 0; k < kEyeSizes.size(); k++)
    for (size_t i = 0; i < faces.size(); i++) {
      const Face g = ScaledOver(faces[i], kEyeSizes[k], clean[i % clean.size()]);
      bool lost = true;
      tracked[k] +=
          trackFrame(tracker, g.grey, lost) && MeanError(tracker._fittedShape, g.shape) < kConverged * kEyeSizes[k];
    }
  return tracked;
}

std::string sizeRow(const std::vector<int>& found, int of) {
  std::string row;
  for (int k : found) row += format(" %5.1f", of ? 100.0 * k / of : 0.0);
  return row;
}

// The size table: for each candidate setting, the cost of a 640 x 480 frame
// on this machine (a run that trains beside other work reads high) and the
// share of the faces found at each outer-eye distance, over the scenes.
void reportDetector(Model& model, const std::vector<Face>& faces, const std::vector<cv::Mat>& scenes) {
  std::string head;
  for (double e : kEyeSizes) head += format(" %5.0f", e);
  printf("Detector sizes (640 x 480 frames: %d faces, each over one of the %d images without faces in which the "
         "detector finds nothing; 'false': the images in which it finds something; %% found by outer-eye distance "
         "in px):\n", (int)faces.size(), (int)scenes.size());
  printf("  %-8s %-36s downscale step minsize neighbours  ms/frame  false |%s\n", "", "cascade", head.c_str());
  for (const DetectorSetting& d : kDetectorCandidates) {
    setDetector(model, d);
    FACEFIT::FDet fdet;
    facegen::LoadDetector(model.detector, fdet);
    const size_t timed = std::min<size_t>(faces.size(), 10);
    double ms = 0;
    for (size_t k = 0; k < timed; k++) ms += detectionTime(fdet, faces[k].grey) / timed;
    const bool chosen = &d == &kDetectorCandidates.back();
    const int falseScenes = (int)(scenes.size() - cleanScenes(fdet, scenes).size());
    printf("  %-8s %-36s %9.2f %4.2f %7d %10d %9.2f %6d |%s\n", chosen ? "chosen:" : "", d.cascade, d.scale, d.step,
           d.minsize, d.neighbours, ms, falseScenes,
           sizeRow(foundBySize(fdet, faces, cleanScenes(fdet, scenes)), (int)faces.size()).c_str());
  }
  setDetector(model, kDetector);
}

// Yaw and roll of the face, degrees, by the shape model's pose of its 2n x 1 shape.
cv::Vec2d turn(FACEFIT::Tracker& tracker, const cv::Mat& shape) {
  cv::Mat s = shape.clone(), plocal, pglobl;
  tracker._fitModel._shapeModel.CalcParams(s, plocal, pglobl);
  return {pglobl.at<double>(2) * 180 / CV_PI, pglobl.at<double>(3) * 180 / CV_PI};
}

// Faces turned (yaw) less than this count as frontal, and rolled less as upright.
constexpr double kFrontal = 15;

// The inner lips' distance of a 2n x 1 shape, in eye distances of `truth`.
double lipGap(const cv::Mat& s, const cv::Mat& truth) {
  return cv::norm(Landmark(s, kUpperLip) - Landmark(s, kLowerLip)) / EyeDistance(truth);
}

// The face's name from its folder in the material's faces folder on.
std::string shortName(const Face& f) {
  const std::string faces = "/faces/";
  const size_t at = f.name.find(faces);
  return at == std::string::npos ? f.name : f.name.substr(at + faces.size());
}

// Each landmark of `shape` (2n x 1, the picture's pixels) as a dot of `colour` on `picture` (8-bit BGR).
void drawLandmarks(cv::Mat& picture, const cv::Mat& shape, const cv::Scalar& colour) {
  constexpr int kDotRadius = 2;
  for (int i = 0; i < shape.rows / 2; i++) cv::circle(picture, Landmark(shape, i), kDotRadius, colour, -1);
}
const cv::Scalar kGreen(0, 255, 0), kRed(0, 0, 255);  // BGR

// Writes `grey` (8-bit) to `path` with the fit's landmarks in red over the true ones in green (when
// `truth` is given); both 2n x 1, the image's pixels.
void saveFit(const std::string& path, const cv::Mat& grey, const cv::Mat& fit, const cv::Mat& truth = cv::Mat()) {
  cv::Mat picture;
  cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  if (!truth.empty()) drawLandmarks(picture, truth, kGreen);
  drawLandmarks(picture, fit, kRed);
  cv::imwrite(path, picture);
}

// "k of `of` (the share in %)", aligned for tables.
std::string share(int k, int of) { return format("%3d of %3d (%5.1f %%)", k, of, of ? 100.0 * k / of : 0.0); }

// Pearson correlation of paired values; 0 when either does not vary.
double correlation(const std::vector<std::pair<double, double>>& xy) {
  double mx = 0, my = 0;
  for (const auto& [x, y] : xy) mx += x / xy.size(), my += y / xy.size();
  double sxy = 0, sxx = 0, syy = 0;
  for (const auto& [x, y] : xy) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx), syy += (y - my) * (y - my);
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

// The analyzers read the application's threaded tracker. This one never
// starts its worker: the tool drives its tracker itself, hands each fit over
// with takeFit, and every getter answers that fit, as the worker's own
// wrapper would.
class DrivenFitter : public ofxFaceFitterThreaded {
 public:
  ofVec2f getImagePoint(int i) const override { return ofxFaceFitter::getImagePoint(i); }
  ofVec3f getObjectPoint(int i) const override { return ofxFaceFitter::getObjectPoint(i); }
  ofVec2f getPosition() const override { return ofxFaceFitter::getPosition(); }
  float getScale() const override { return ofxFaceFitter::getScale(); }
  ofVec3f getOrientation() const override { return ofxFaceFitter::getOrientation(); }
};

// A held-out face in front of the installation: every frame its image with
// fresh camera noise, tracked from the last fit as the wrapper tracks, the fit
// handed to the wrapper and the three analyzers run on it as the application's
// frame cycle runs them, the camera frame the noisy image as 8-bit RGB.
class Viewer {
 public:
  // The first fit, on a frame of `grey` (8-bit, kFrame), from `start` with the
  // recovery windows, as after a detection; that frame is analysed too.
  Viewer(DrivenFitter& fitter, cv::RNG& rng, const cv::Mat& grey, const cv::Mat& start)
      : fitter(fitter), rng(rng), source(std::make_shared<ofMemoryFrameSource>()) {
    camera.setFrameSource(source);
    camera.initGrabber(kFrame.width, kFrame.height);
    for (int part = 0; part < kvFacePartsAnalyzer::kNumParts; part++) {
      parts[part].setup(part);
      parts[part].camera = &camera;
      parts[part].tracker = &fitter;
    }
    const cv::Mat frame = noisy(grey);
    fit = FitFrom(fitter.tracker, frame, start, ofxFaceFitter::kRecoveryWindows);
    analyse(frame);
  }
  // One frame of `grey`, tracked from the last fit with the tracking windows and analysed.
  void frame(const cv::Mat& grey) {
    const cv::Mat frame = noisy(grey);
    fit = FitFrom(fitter.tracker, frame, fit, ofxFaceFitter::kTrackingWindows);
    analyse(frame);
  }
  // The calibration as the application makes it after a frame: initParameter
  // on the three analyzers, then their calibration frames, of `grey`.
  void calibrate(const cv::Mat& grey) {
    for (kvFacePartsAnalyzer& a : parts) a.initParameter();
    for (int k = 0; k < kvFacePartsAnalyzer::kCalibrationFrames; k++) frame(grey);
  }

  // Whether the last fit lies on the face of `truth` (2n x 1): the rule of the
  // held-out faces' convergence.
  bool onFace(const cv::Mat& truth) const { return MeanError(fit, truth) < kConverged * EyeDistance(truth); }

  cv::Mat fit;  // the last fit, 2n x 1, frame pixels
  kvFacePartsAnalyzer parts[kvFacePartsAnalyzer::kNumParts];

 private:
  static constexpr double kCameraNoise = 3;  // grey levels, one standard deviation
  cv::Mat noisy(const cv::Mat& grey) { return Noised(grey, kCameraNoise, rng); }
  // The frame cycle on the fit of `grey`: analyze, objectQuad through the
  // wrapper's pose into projectedQuad, calcSobel.
  void analyse(const cv::Mat& grey) {
    fit.copyTo(fitter.tracker._fittedShape);
    fitter.takeFit();
    cv::cvtColor(grey, source->frame, cv::COLOR_GRAY2RGB);
    camera.update();
    for (kvFacePartsAnalyzer& a : parts) a.analyze();
    const ofMatrix4x4 R = fitter.getRotationMatrix();
    for (kvFacePartsAnalyzer& a : parts)
      a.projectedQuad = kvFacePartsAnalyzer::projectQuad(a.objectQuad, fitter.getPosition(), fitter.getScale(), R);
    for (kvFacePartsAnalyzer& a : parts) a.calcSobel();
  }

  DrivenFitter& fitter;
  cv::RNG& rng;
  std::shared_ptr<ofMemoryFrameSource> source;
  ofVideoGrabber camera;
};

// A mouth whose annotated inner lips are at least kOpenMouth eye distances
// apart is open. Such a face is closed in the image to kClosedGap before it
// calibrates: the mouth-open level is reached after a closed-mouth calibration.
constexpr double kOpenMouth = 0.1, kClosedGap = 0.03;
// Frames counted at each test opening and after closing; a mouth that
// closes must read closed again by the kCloseWithin-th frame after.
constexpr int kPerOpening = 5, kCloseWithin = 3;

// Frames with mouthOpen at the letter drawer's open level, and the inner-lip
// gaps (true against fitted, eye distances), over the faces of one pace.
struct MouthTally {
  explicit MouthTally(size_t openings)
      : open(openings, 0), checked(openings, 0), closedAgain(openings, 0), openAfter(openings, 0), level(openings, 0) {}
  // By opening: frames at the level, frames the failure check accepts, faces
  // whose mouthOpen is below the level kCloseWithin frames after closing,
  // frames at the level after closing, and the sum over faces of their mean
  // mouthOpen while open.
  std::vector<int> open, checked, closedAgain, openAfter;
  std::vector<double> level;
  int faces = 0, closedFrames = 0, closedOpen = 0, rising = 0;  // rising: faces whose mean rises with the opening
  std::vector<std::pair<double, double>> gaps;
};

// The mouth as a viewer opens it: each held-out face is a Viewer from a start
// 3 % off: after the first fit it calibrates on closed frames (the first sets
// the mouth's closed distance), ten more stay closed, then for each opening
// made in the image in turn, from closed: five frames open, and five closed
// again; a frame counts as open when the mouth analyzer's mouthOpen reaches
// the letter drawer's open level. Each opening is reached, and left, in steps
// of at most `pace` eye distances a frame, uncounted. Pictures of the first
// face go to `pictures` unless it is empty.
void mouthRun(DrivenFitter& fitter, const Face& f, const std::vector<double>& openings, double pace, cv::RNG& rng,
              const std::string& pictures, MouthTally& t) {
  constexpr double kJaw = 0.7;  // the chin's share of the lower lip's drop in the test openings
  constexpr int kClosed = 10;
  FACEFIT::Tracker& tracker = fitter.tracker;
  FACEFIT::CLM& clm = tracker._fitModel;
  const double gap = lipGap(f.shape, f.shape);
  const Face closed = gap >= kOpenMouth ? Opened(f, kClosedGap - gap, kJaw) : f;
  Viewer viewer(fitter, rng, closed.grey, TrackingStart(tracker, closed.shape));
  if (!viewer.onFace(closed.shape)) return;
  t.faces++;
  const kvFacePartsAnalyzer& mouth = viewer.parts[kvFacePartsAnalyzer::kMouth];
  auto frame = [&](const cv::Mat& grey) {
    viewer.frame(grey);
    return mouth.mouthOpen >= kvLetterDrawer::kMouthOpenLevel;
  };
  // The frames on the way from opening `from` to `to`, before `to` itself.
  auto steps = [&](double from, double to) {
    const int count = (int)std::ceil(std::fabs(to - from) / pace - 1e-9);
    for (int k = 1; k < count; k++) frame(Opened(closed, from + (to - from) * k / count, kJaw).grey);
  };
  viewer.calibrate(closed.grey);
  for (int k = 0; k < kClosed; k++) t.closedFrames++, t.closedOpen += frame(closed.grey);
  t.gaps.push_back({lipGap(closed.shape, f.shape), lipGap(viewer.fit, f.shape)});
  const bool drawn = t.faces == 1 && !pictures.empty();
  double last = -HUGE_VAL;
  bool rising = true;
  for (size_t o = 0; o < openings.size(); o++) {
    steps(0, openings[o]);
    const Face g = Opened(closed, openings[o], kJaw);
    if (drawn) cv::imwrite(pictures + format("/opened-%.2f.png", openings[o]), g.grey);
    double level = 0;
    for (int k = 0; k < kPerOpening; k++) {
      t.open[o] += frame(g.grey);
      level += mouth.mouthOpen / kPerOpening;
      cv::Mat s = viewer.fit.clone(), im = g.grey;
      t.checked[o] += tracker._checkers.Check(clm.GetViewIdx(), im, s);
    }
    t.level[o] += level;
    rising = rising && level > last;
    last = level;
    t.gaps.push_back({lipGap(g.shape, f.shape), lipGap(viewer.fit, f.shape)});
    if (drawn) saveFit(pictures + format("/opened-%.2f-fit.png", openings[o]), g.grey, viewer.fit);
    steps(openings[o], 0);
    for (int k = 1; k <= kPerOpening; k++) {
      const bool open = frame(closed.grey);
      t.openAfter[o] += open;
      if (k == kCloseWithin) t.closedAgain[o] += !open;
    }
  }
  t.rising += rising;
}

// The mouth figures: every held-out face through mouthRun at two paces, a
// brisk opening and the whole step in one frame; the real open mouths among
// the held-out faces add their inner-lip gaps, fitted from the start 3 % off.
void evaluateMouth(DrivenFitter& fitter, const std::vector<Face>& heldOut, const std::string& pictures) {
  const std::vector<double> openings = {0.05, 0.1, 0.2, 0.3};
  // A brisk opening: an eye distance of 9 cm opening 4.5 mm a frame at 30
  // frames per second, about 14 cm/s.
  constexpr double kOpeningPerFrame = 0.05;
  const std::vector<std::pair<double, std::string>> paces = {
      {kOpeningPerFrame, format("each opening reached at most %.2f eye distances a frame", kOpeningPerFrame)},
      {HUGE_VAL, "each opening reached in one frame"}};
  cv::RNG rng(11);
  std::vector<std::pair<double, double>> realOpen;  // true against fitted, eye distances
  for (const Face& f : heldOut)
    if (lipGap(f.shape, f.shape) >= kOpenMouth) {
      Viewer viewer(fitter, rng, f.grey, TrackingStart(fitter.tracker, f.shape));
      realOpen.push_back({lipGap(f.shape, f.shape), lipGap(viewer.fit, f.shape)});
    }
  for (const auto& [pace, what] : paces) {
    MouthTally t(openings.size());
    for (const Face& f : heldOut) mouthRun(fitter, f, openings, pace, rng, &pace == &paces[0].first ? pictures : "", t);
    std::vector<std::pair<double, double>> gaps = t.gaps;
    gaps.insert(gaps.end(), realOpen.begin(), realOpen.end());
    printf("Mouth, %s (%d held-out faces tracked from the start 3 %% off, those open closed first in the image; "
           "openings made in the image):\n", what.c_str(), t.faces);
    printf("  inner-lip gap, fitted against true, over the openings and %d real open mouths: correlation %.3f "
           "(target 0.9)\n", (int)realOpen.size(), correlation(gaps));
    for (size_t o = 0; o < openings.size(); o++)
      printf(
          "  opened %.2f eye distances: mouthOpen at the open level in %s%s, mean %5.1f; failure check accepts "
          "%d; closed again: below the level %d frames after on %s (target 95 %%), at the level in %s of the %d "
          "frames after\n",
          openings[o], share(t.open[o], t.faces * kPerOpening).c_str(),
          openings[o] >= kOpenMouth ? " (target 90 %)" : "", t.faces ? t.level[o] / t.faces : 0.0, t.checked[o],
          kCloseWithin, share(t.closedAgain[o], t.faces).c_str(), share(t.openAfter[o], t.faces * kPerOpening).c_str(),
          kPerOpening);
    printf("  mean mouthOpen rising with every opening on %s\n", share(t.rising, t.faces).c_str());
    printf("  closed, before opening: mouthOpen at the open level in %s (target at most 5 %%)\n",
           share(t.closedOpen, t.closedFrames).c_str());
  }
}

// A picture of an eye to look at: its part of the frame and the analyzer's
// patch, open and painted shut, side by side, each kPictureHeight pixels high.
cv::Mat eyePicture(const cv::Mat& open, const cv::Mat& shut, const cv::Mat& shape, int eye, const cv::Mat& openPatch,
                   const cv::Mat& shutPatch) {
  constexpr int kPictureHeight = 144;
  constexpr double kCropWidth = 2.5, kCropHeight = 1.5;  // in the eye's corner distances
  constexpr int kOtherCorner = 3;  // the eye's landmarks from kEyeFirst: a corner, the upper lid, the other corner
  const cv::Point2d a = Landmark(shape, kEyeFirst[eye]), b = Landmark(shape, kEyeFirst[eye] + kOtherCorner),
                    c = 0.5 * (a + b);
  const double w = cv::norm(b - a);
  const cv::Rect crop = cv::Rect(cv::Point(c - 0.5 * cv::Point2d(kCropWidth * w, kCropHeight * w)),
                                 cv::Size(cvRound(kCropWidth * w), cvRound(kCropHeight * w))) &
                        cv::Rect(0, 0, open.cols, open.rows);
  std::vector<cv::Mat> tiles;
  auto add = [&](const cv::Mat& m, double aspect) {
    cv::Mat tile;
    cv::resize(m, tile, cv::Size(cvRound(kPictureHeight * aspect), kPictureHeight), 0, 0, cv::INTER_NEAREST);
    tiles.push_back(tile);
  };
  // The crops at their nominal shape, so that the rows of both eyes are alike.
  for (const cv::Mat& m : {open(crop), shut(crop)}) add(m, kCropWidth / kCropHeight);
  for (const cv::Mat& patch : {openPatch, shutPatch}) {
    if (patch.empty()) continue;  // not cut
    cv::Mat grey;
    cv::cvtColor(patch, grey, cv::COLOR_RGB2GRAY);
    add(grey, (double)patch.cols / patch.rows);
  }
  cv::Mat picture;
  cv::hconcat(tiles, picture);
  return picture;
}

// The eyes as a viewer closes them: each held-out face is a Viewer from a
// start 3 % off (with camera noise of its own), as in evaluateMouth; those
// that converge calibrate open, stay open for kOpen frames, then each eye in
// turn is painted shut in the image (EyeShut) for kShut frames and opens
// again for kOpen. An eye's frame counts when its score reaches the letter
// drawer's eye level. Each face's two eyes, open and shut, go to the pictures.
void evaluateEyes(DrivenFitter& fitter, const std::vector<Face>& heldOut, const std::string& pictures) {
  constexpr int kOpen = 10, kShut = 10, kEyes = 2;
  // Frames and frames at the eye level, of each eye: open (with both open),
  // shut, and open while the other is shut.
  struct Count {
    int frames = 0, level = 0, finite = 0;
    double score = 0;  // the sum of the finite scores
    void add(float s) {
      frames++, level += s >= kvLetterDrawer::kEyeLevel;
      if (std::isfinite(s)) finite++, score += s;
    }
    void add(const Count& c) { frames += c.frames, level += c.level, finite += c.finite, score += c.score; }
    double mean() const { return finite ? score / finite : NAN; }
    std::string rate() const { return share(level, frames); }
  };
  Count open[kEyes], shut[kEyes], beside[kEyes];
  std::vector<std::string> perFace;
  int faces = 0;
  cv::RNG rng(12);
  for (const Face& f : heldOut) {
    Viewer viewer(fitter, rng, f.grey, TrackingStart(fitter.tracker, f.shape));
    if (!viewer.onFace(f.shape)) continue;
    faces++;
    viewer.calibrate(f.grey);
    std::string uncalibrated;
    for (int eye = 0; eye < kEyes; eye++)
      if (!viewer.parts[eye].calibrated) uncalibrated += format(" eye %d not calibrated;", eye);
    Count faceOpen[kEyes], faceShut[kEyes], faceBeside[kEyes];
    auto openFrames = [&] {
      for (int k = 0; k < kOpen; k++) {
        viewer.frame(f.grey);
        for (int eye = 0; eye < kEyes; eye++) faceOpen[eye].add(viewer.parts[eye].score);
      }
    };
    openFrames();
    cv::Mat openPatch[kEyes];  // 8-bit RGB
    for (int eye = 0; eye < kEyes; eye++) openPatch[eye] = ofxCv::toCv(viewer.parts[eye].patchPixels).clone();
    cv::Mat picture;
    for (int eye = 0; eye < kEyes; eye++) {
      const Face g = EyeShut(f, eye);
      for (int k = 0; k < kShut; k++) {
        viewer.frame(g.grey);
        faceShut[eye].add(viewer.parts[eye].score);
        faceBeside[1 - eye].add(viewer.parts[1 - eye].score);
      }
      const cv::Mat row =
          eyePicture(f.grey, g.grey, f.shape, eye, openPatch[eye], ofxCv::toCv(viewer.parts[eye].patchPixels));
      if (picture.empty()) picture = row;
      else cv::vconcat(picture, row, picture);
      openFrames();
    }
    cv::imwrite(pictures + format("/eyes-%d.png", faces), picture);
    std::string line = format("  %2d %-50s", faces, shortName(f).c_str());
    for (int eye = 0; eye < kEyes; eye++) {
      line += format(" | eye %d open %2d/%2d, shut %2d/%2d (the other %2d/%2d), scores %5.1f / %5.1f", eye,
                     faceOpen[eye].level, faceOpen[eye].frames, faceShut[eye].level, faceShut[eye].frames,
                     faceBeside[1 - eye].level, faceBeside[1 - eye].frames, faceOpen[eye].mean(), faceShut[eye].mean());
      open[eye].add(faceOpen[eye]), shut[eye].add(faceShut[eye]), beside[eye].add(faceBeside[eye]);
    }
    perFace.push_back(line + uncalibrated);
  }
  printf("Eyes (%d held-out faces tracked from the start 3 %% off; each eye painted shut in the image; frames whose "
         "score reaches the eye level of %.0f):\n", faces, kvLetterDrawer::kEyeLevel);
  printf("  per face: frames at the level of %d open and of %d shut (and of the other eye, open meanwhile), mean "
         "scores open / shut (pictures eyes-<face>.png: the eye and its patch, open and shut)\n",
         (1 + kEyes) * kOpen, kShut);
  for (const std::string& line : perFace) printf("%s\n", line.c_str());
  for (int eye = 0; eye < kEyes; eye++)
    printf("  eye %d (landmarks %d to %d): shut at the level in %s (target 90 %%); open in %s, open while the other "
           "is shut in %s (target at most 5 %%)\n",
           eye, kEyeFirst[eye], kEyeFirst[eye] + kEyeLandmarks - 1, shut[eye].rate().c_str(), open[eye].rate().c_str(),
           beside[eye].rate().c_str());
}

// What the evaluation finds of one held-out face, as photographed or in a look.
struct Measured {
  std::string source;  // its entry of kHeldOutSources
  int look = kLooks;   // a Look, or kLooks for the face as photographed
  bool frontal = false, upright = false, found = false, converged = false, accepted = false;
  Errors error{};                         // from the detector's start, when found
  double startError = 0, startScale = 0;  // how far off the detector's start was, pixels; its size against the face's
  std::vector<int> foundAt;               // by kEyeSizes, upright faces only
  int webcamFrames = 0, webcamTracked = 0;
};

std::string lookName(int look) { return look == kLooks ? "as photographed" : kLookNames[look]; }

// The fit from the detector's start on the face's frame, as the tracker makes
// it in a detection frame, and whether the failure check passes it.
void fromDetection(FACEFIT::Tracker& tracker, const Face& f, Measured& m) {
  std::vector<int> recovery = ofxFaceFitter::kRecoveryWindows;  // Track takes the windows as a mutable reference
  tracker._frameCount = -1;
  cv::Mat grey = f.grey;
  // Where the fit starts: the reference shape placed in the detector's box.
  cv::Mat start(2 * n, 1, CV_64F);
  cv::Rect box = tracker._detector.Detect(grey);
  tracker.InitShape(box, start);
  m.startError = MeanError(start, f.shape);
  m.startScale =
      cv::norm(Landmark(start, 0) - Landmark(start, 16)) / cv::norm(Landmark(f.shape, 0) - Landmark(f.shape, 16));
  m.found = tracker.Track(grey, recovery, -1, ofxFaceFitter::kIterations, ofxFaceFitter::kClamp,
                          ofxFaceFitter::kTolerance, false) == 0 ||
            tracker._detector._nfound > 0;
  if (!m.found) return;
  m.error = errors(tracker._fittedShape, f.shape);
  m.converged = m.error.all < kConverged * EyeDistance(f.shape);
  cv::Mat s = tracker._fittedShape.clone();
  m.accepted = m.converged && tracker._checkers.Check(tracker._fitModel.GetViewIdx(), grey, s);
}

// The webcam-like sequences: the face at each of kWebcamEyes pixels between
// its outer eye corners over `scene`, kWebcamFrames frames each, every frame
// moved by kJitter pixels in a random direction, its brightness changed by up
// to kBrightness either way and noised, tracked as the wrapper tracks (a
// detector search whenever the fit was lost). A frame counts when the fit
// holds with its mean landmark error below kConverged eye distances.
const std::vector<double> kWebcamEyes = {60, 90, 120};
constexpr int kWebcamFrames = 8;
constexpr double kJitter[2] = {1, 3}, kBrightness = 0.15, kWebcamNoise = 3;
void webcamRun(FACEFIT::Tracker& tracker, const Face& f, const cv::Mat& scene, cv::RNG& rng, Measured& m) {
  for (double eyes : kWebcamEyes) {
    const Face g = ScaledOver(f, eyes, scene);
    bool lost = true;
    for (int k = 0; k < kWebcamFrames; k++) {
      const double r = rng.uniform(kJitter[0], kJitter[1]), a = rng.uniform(0.0, 2 * CV_PI);
      const cv::Point2d d(r * std::cos(a), r * std::sin(a));
      cv::Mat moved, truth = g.shape.clone();
      cv::warpAffine(g.grey, moved, cv::Matx23d(1, 0, d.x, 0, 1, d.y), kFrame, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      moved.convertTo(moved, -1, rng.uniform(1 - kBrightness, 1 + kBrightness));
      truth.rowRange(0, n) += d.x;
      truth.rowRange(n, 2 * n) += d.y;
      m.webcamFrames++;
      m.webcamTracked += trackFrame(tracker, Noised(moved, kWebcamNoise, rng), lost) &&
                         MeanError(tracker._fittedShape, truth) < kConverged * eyes;
    }
  }
}

// The figures over a group of measured faces, as one row of a table.
struct Figures {
  int faces = 0, found = 0, converged = 0, frontal = 0, frontalConverged = 0, accepted = 0, upright = 0,
      webcamFrames = 0, webcamTracked = 0;
  std::vector<int> foundAt = std::vector<int>(kEyeSizes.size(), 0);
  void add(const Measured& m) {
    faces++, found += m.found, converged += m.converged, accepted += m.accepted;
    frontal += m.frontal, frontalConverged += m.frontal && m.converged;
    webcamFrames += m.webcamFrames, webcamTracked += m.webcamTracked;
    if (!m.upright) return;
    upright++;
    for (size_t k = 0; k < foundAt.size(); k++) foundAt[k] += m.foundAt[k];
  }
  static std::string head() {
    std::string sizes;
    for (double e : kEyeSizes) sizes += format(" %5.0f", e);
    return format("%-4s %-6s %-6s %-13s %-13s %-8s |%s", "", "found", "conv.", "conv. <15 deg", "check passes",
                  "webcam", sizes.c_str());
  }
  std::string row() const {
    auto pc = [](int k, int of) { return of ? 100.0 * k / of : 0.0; };
    return format("%4d %5.1f%% %5.1f%% %5.1f%% of %3d %5.1f%% of %3d %6.1f%%  |%s", faces, pc(found, faces),
                  pc(converged, faces), pc(frontalConverged, frontal), frontal, pc(accepted, converged), converged,
                  pc(webcamTracked, webcamFrames), sizeRow(foundAt, upright).c_str());
  }
};

// One table of Figures, a row for each value of `key` over the measured faces and one over all.
void printFigures(const char* title, const std::vector<Measured>& measured,
                  const std::function<std::string(const Measured&)>& key) {
  std::map<std::string, Figures> rows;
  Figures all;
  for (const Measured& m : measured) rows[key(m)].add(m), all.add(m);
  printf("%s\n  %-44s %s\n", title, "", Figures::head().c_str());
  for (const auto& [k, f] : rows) printf("  %-44s %s\n", k.c_str(), f.row().c_str());
  printf("  %-44s %s\n", "all", all.row().c_str());
}

// One held-out face, as photographed and in every look.
struct FaceReport {
  std::vector<Measured> measured;  // as photographed first
  bool upright = false;
  Face mixed;        // in its look of the cascades' comparison, when upright
  std::string line;  // as photographed, from the detector's start
  Errors tracking;   // from the tracking start
};

// The first faces in every look, to see what the tool made of them.
constexpr int kLookPictures = 3;

// Face `i` of the held-out ones as photographed (its fit drawn into
// `pictures`) and in every look: its figures over `scene`. Its looks and
// webcam frames come from generators of its own, so that the figures do not
// depend on which face was measured first.
FaceReport reportFace(FACEFIT::Tracker& tracker, const Face& f, int i, const cv::Mat& scene,
                      const std::string& pictures) {
  constexpr uint64_t kLookSeed = 13000, kWebcamSeed = 14000;
  cv::RNG lookRng(kLookSeed + i), webcamRng(kWebcamSeed + i);
  FaceReport r;
  const cv::Vec2d t = turn(tracker, f.shape);
  Measured m;
  m.source = SourceOf(f.name);
  m.frontal = std::fabs(t[0]) < kFrontal;
  m.upright = r.upright = m.frontal && std::fabs(t[1]) < kFrontal;
  // The faces in the looks are the faces themselves otherwise: turned and rolled as they were.
  for (int look = kLooks; look >= 0; look--) {
    const Face g = look == kLooks ? f : AsLook(f, (Look)look, tracker._fitModel._shapeModel, lookRng);
    Measured ml = m;
    ml.look = look;
    fromDetection(tracker, g, ml);
    if (look == kLooks && ml.found)
      saveFit(pictures + "/held-out-" + std::to_string(i + 1) + ".png", f.grey, tracker._fittedShape, f.shape);
    if (look < kLooks && i < kLookPictures)
      saveFit(pictures + format("/look-%d-%d.png", look, i), g.grey, tracker._fittedShape, g.shape);
    if (ml.upright) ml.foundAt = foundAt(tracker._detector, g, scene);
    webcamRun(tracker, g, scene, webcamRng, ml);
    r.measured.push_back(ml);
    if (look == i % (kLooks + 1)) r.mixed = g;
  }
  const Measured& p = r.measured.front();
  const std::string name = shortName(f);
  if (p.found) {
    const char* verdict = !p.converged ? "off" : p.accepted ? "converged" : "converged, refused by the check";
    r.line = format(
        "  %2d %-47s %-31s error %5.1f px (eyes %4.1f, mouth corners %4.1f); start %5.1f px off, "
        "%.2f of the size; turned %3.0f, rolled %3.0f degrees",
        i + 1, name.c_str(), verdict, p.error.all, p.error.eyes, p.error.mouth, p.startError, p.startScale, t[0], t[1]);
  } else {
    r.line =
        format("  %2d %-47s %-31s turned %3.0f, rolled %3.0f degrees", i + 1, name.c_str(), "not found", t[0], t[1]);
  }
  // The tracking path: from near the true shape, with the tracking window.
  r.tracking =
      errors(FitFrom(tracker, f.grey, TrackingStart(tracker, f.shape), ofxFaceFitter::kTrackingWindows), f.shape);
  return r;
}

void evaluate(const std::string& modelDir, const std::string& pictures, const std::vector<Face>& heldOut,
              const std::vector<cv::Mat>& nonFaces, const Model& model) {
  // The wrapper over the tracker: the analyzers read the tool's fits through it.
  DrivenFitter fitter;
  FACEFIT::Tracker& tracker = fitter.tracker;
  const std::string modelFile = modelDir + "/face.model";
  tracker.Load(modelFile.c_str());
  FACEFIT::CLM& clm = tracker._fitModel;
  const std::vector<cv::Mat> clean = cleanScenes(tracker._detector, nonFaces);

  // The faces shared out between threads, each with a tracker of its own.
  std::vector<FaceReport> reports(heldOut.size());
  cv::parallel_for_(cv::Range(0, (int)heldOut.size()), [&](const cv::Range& range) {
    FACEFIT::Tracker own;
    own.Load(modelFile.c_str());
    for (int i = range.start; i < range.end; i++)
      reports[i] = reportFace(own, heldOut[i], i, clean[i % clean.size()], pictures);
  });
  Tally fromDetector, fromDetectorConverged, fromTracking;
  double eyeDist = 0;
  std::vector<Face> upright, mixed;  // frontal and upright: as photographed, and each in a look in turn
  std::vector<Measured> measured;    // every face as photographed and in every look
  std::vector<std::string> perFace;  // from the detector's start
  for (size_t i = 0; i < heldOut.size(); i++) {
    const FaceReport& r = reports[i];
    const Measured& p = r.measured.front();
    eyeDist += EyeDistance(heldOut[i].shape) / heldOut.size();
    if (p.found) fromDetector.add(p.error);
    if (p.converged) fromDetectorConverged.add(p.error);
    fromTracking.add(r.tracking);
    if (r.upright) upright.push_back(heldOut[i]), mixed.push_back(r.mixed);
    measured.insert(measured.end(), r.measured.begin(), r.measured.end());
    perFace.push_back(r.line);
  }
  const int savedLooks = std::min<int>(kLookPictures, (int)heldOut.size()) * kLooks;
  printf("Held-out faces: %d, mean outer-eye distance %.1f px\n", (int)heldOut.size(), eyeDist);
  for (const std::string& line : perFace) printf("%s\n", line.c_str());
  fromDetector.print("from the detector's start, all found faces:");
  fromDetectorConverged.print("from the detector's start, converged fits:");
  fromTracking.print("from the tracking start (3 % off):");
  printf(
      "Figures of the held-out faces (found: by the detector; conv.: converged from the detector's start, mean "
      "error below %.2f eye distances, of all faces and of those turned less than %.0f degrees; check passes: of "
      "the converged fits; webcam: frames tracked within %.2f eye distances, %d frames at each of %.0f / %.0f / "
      "%.0f px with %.0f to %.0f px of jitter; then the detector's %% found by outer-eye distance in px on the "
      "upright frontal faces). Targets: converged 90 %%, check 95 %%, webcam 90 %%, found 95 %% from 40 px and "
      "90 %% from 25 px. %d pictures of faces in the looks (look-<look>-<face>.png).\n",
      kConverged, kFrontal, kConverged, kWebcamFrames, kWebcamEyes[0], kWebcamEyes[1], kWebcamEyes[2], kJitter[0],
      kJitter[1], savedLooks);
  std::vector<Measured> photographed;
  for (const Measured& m : measured)
    if (m.look == kLooks) photographed.push_back(m);
  printFigures("By held-out source, as photographed:", photographed, [](const Measured& m) { return m.source; });
  printFigures("By look, over every held-out source:", measured,
               [](const Measured& m) { return format("%d %s", m.look, lookName(m.look).c_str()); });
  printFigures("By held-out source, over every look and as photographed:", measured,
               [](const Measured& m) { return m.source; });

  // What the detector's boxes on scenes cost: a box the failure check refuses
  // costs a frame's time; one it passes puts a face where there is none.
  int boxes = 0, sceneFaces = 0;
  for (const cv::Mat& g : nonFaces) {
    bool lost = true;
    sceneFaces += trackFrame(tracker, g, lost);
    boxes += tracker._detector._nfound > 0;
  }
  printf(
      "Detector on the %d held-out images without faces: a box in %d, passed by the failure check in %d (a face "
      "where there is none)\n",
      (int)nonFaces.size(), boxes, sceneFaces);
  printf(
      "  taken up from one search (found, converged and passed by the failure check), upright faces as "
      "photographed, %% by outer-eye distance:\n  %s\n",
      sizeRow(trackedBySize(tracker, upright, clean), (int)upright.size()).c_str());
  // The cascades compared on the held-out faces, each upright face in a look in turn.
  Model sizes = model;
  reportDetector(sizes, mixed, nonFaces);

  // Wrong locks: fits started where a wrong detection would put the shape, on
  // the hair and forehead, the neck and beside the face, that stay there.
  const std::vector<std::pair<const char*, cv::Point2d>> places = {
      {"hair and forehead", {0, -0.8}}, {"neck", {0, 1.3}}, {"beside the face", {1.1, 0}}, {"", {-1.1, 0}}};
  std::map<std::string, std::pair<int, int>> locks;  // place: rejected, wrong fits
  std::vector<std::string> passed;                     // the wrong locks the check accepts
  for (const Face& f : heldOut) {
    const double e = EyeDistance(f.shape);
    std::string place;
    for (const auto& [what, offset] : places) {
      if (*what) place = what;
      cv::Mat start = f.shape.clone();
      start.rowRange(0, n) += offset.x * e;
      start.rowRange(n, 2 * n) += offset.y * e;
      cv::Mat grey = f.grey, s = FitFrom(tracker, grey, start, ofxFaceFitter::kRecoveryWindows);
      const double error = MeanError(s, f.shape) / e;
      if (error < kWrongLock) continue;  // back on the face
      locks[place].second++;
      const int view = clm.GetViewIdx();
      if (!tracker._checkers.Check(view, grey, s)) {
        locks[place].first++;
        continue;
      }
      // The check's score above its threshold: how narrowly it let the lock pass.
      const FACEFIT::FCheck& check = tracker._checkers._fcheck[view];
      passed.push_back(format("  passed: %-50s %s (started %+.1f, %+.1f eye distances off): error %.2f eye distances, "
                              "score %.3f above the threshold (picture wrong-lock-%d.png)",
                              shortName(f).c_str(), place.c_str(), offset.x, offset.y, error,
                              check.pixelVec_.dot(check._weights) + check._bias, (int)passed.size() + 1));
      saveFit(pictures + "/wrong-lock-" + std::to_string(passed.size()) + ".png", grey, s, f.shape);
    }
  }
  // Fits where there is no face.
  int rejected = 0, placed = 0, k = 0;
  for (const cv::Mat& g : nonFaces) {
    cv::Mat grey = g;
    for (const cv::Mat& start : PlacedShapes(model, g.size(), 20, 9000 + k++)) {
      cv::Mat s = FitFrom(tracker, grey, start, ofxFaceFitter::kRecoveryWindows);
      rejected += !tracker._checkers.Check(clm.GetViewIdx(), grey, s);
      placed++;
    }
  }
  locks["images without faces"] = {rejected, placed};
  printf("Failure check (targets: accepts 95 %% of converged fits, rejects 95 %% of wrong ones):\n");
  Figures all;
  for (const Measured& m : photographed) all.add(m);
  printf("  accepts %d of %d converged fits of the faces as photographed (%.1f %%)\n", all.accepted, all.converged,
         all.converged ? 100.0 * all.accepted / all.converged : 0.0);
  for (const auto& [place, c] : locks)
    printf("  rejects %d of %d fits that stay on %s (%.1f %%)\n", c.first, c.second, place.c_str(),
           c.second ? 100.0 * c.first / c.second : 0.0);
  for (const std::string& line : passed) printf("%s\n", line.c_str());
  evaluateMouth(fitter, heldOut, pictures);
  evaluateEyes(fitter, heldOut, pictures);
}

// Tracks a video as the wrapper does and saves a few frames with the points;
// `target` is printed after the share of frames tracked.
void trackVideo(const std::string& modelDir, const std::string& path, const std::string& pictures,
                const char* target) {
  cv::VideoCapture video(path, cv::CAP_FFMPEG);
  if (!video.isOpened()) {
    printf("Video: %s not found, skipped\n", path.c_str());
    return;
  }
  FACEFIT::Tracker tracker;
  tracker.Load((modelDir + "/face.model").c_str());
  int frames = 0, tracked = 0, detections = 0, saved = 0;
  bool lost = true;
  cv::Mat frame, grey;
  const int every = std::max(1, (int)video.get(cv::CAP_PROP_FRAME_COUNT) / 5);  // frames between saved ones
  const std::string stem = std::filesystem::path(path).stem().string();
  while (video.read(frame)) {
    // A small recording is enlarged to the camera's 640 pixels across.
    if (frame.cols < kFrame.width) cv::resize(frame, frame, cv::Size(), (double)kFrame.width / frame.cols,
                                              (double)kFrame.width / frame.cols, cv::INTER_CUBIC);
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    detections += lost;
    tracked += trackFrame(tracker, grey, lost);
    if (!lost && frames >= saved * every && saved < 5) {
      drawLandmarks(frame, tracker._fittedShape, kGreen);
      cv::imwrite(pictures + "/" + stem + "-" + std::to_string(frames) + ".png", frame);
      saved++;
    }
    frames++;
  }
  printf("Video %s: %d frames, %d tracked (%.1f %%%s), %d detector searches, %d frames saved\n", path.c_str(), frames,
         tracked, frames ? 100.0 * tracked / frames : 0.0, target, detections, saved);
}

// How far the annotator disagrees with itself on the held-out faces: each is
// annotated again, as framed and as its mirror image (the result mirrored
// back), against the annotation the fits are measured by. The fits' errors
// cannot be told apart from the annotator's below these.
void annotatorConsistency(const Annotator& annotator, const std::vector<Face>& heldOut) {
  // The annotated face nearest the face's shape, or an empty matrix.
  auto nearest = [&](const Face& g) {
    cv::Mat best;
    double bestError = 0.2 * EyeDistance(g.shape);
    for (const cv::Mat& s : annotator.Annotate(g.grey, 30)) {
      const double e = MeanError(s, g.shape);
      if (e < bestError) bestError = e, best = s;
    }
    return best;
  };
  Tally again, mirrored;
  for (const Face& f : heldOut) {
    const cv::Mat a = nearest(f);
    if (!a.empty()) again.add(errors(a, f.shape));
    Face m = Mirrored(f);
    m.shape = nearest(m);
    if (!m.shape.empty()) mirrored.add(errors(Mirrored(m).shape, f.shape));
  }
  printf("The annotator against its annotation of the held-out faces:\n");
  again.print("annotating the framed face again:");
  mirrored.print("annotating its mirror image:");
}

// Every figure of the model in `modelDir` on the held-out faces and the
// videos, with pictures of the fits in <modelDir>/pictures; those of an
// earlier run go, so every picture there is of this model.
void report(const Annotator& annotator, const std::string& modelDir, const std::vector<Face>& heldOut,
            const std::vector<cv::Mat>& nonFaces, const Model& model, const std::string& material) {
  const std::string pictures = modelDir + "/pictures";
  std::error_code ec;
  std::filesystem::remove_all(pictures, ec);
  std::filesystem::create_directories(pictures, ec);
  evaluate(modelDir, pictures, heldOut, nonFaces, model);
  annotatorConsistency(annotator, heldOut);
  // A drawn face, and a real one filmed by a webcam.
  trackVideo(modelDir, material + "/video/Megamind.avi", pictures, "");
  trackVideo(modelDir, material + "/video/kphotoalbum-movie.avi", pictures, ", target 90 %");
}

// What a run learns from and is judged on: the annotated faces framed one
// by one (those of kHeldOutSources held out), and the kFrame images without
// faces, shared out between the two sides.
struct Examples {
  std::vector<Face> train, heldOut;
  std::vector<cv::Mat> nonFaces, nonFacesHeldOut;
};

// The annotator's result for an image, from the material's annotations.txt
// or, for an image not yet there, made now and appended to it.
class Annotations {
 public:
  Annotations(const Annotator& annotator, const std::string& material)
      : annotator(annotator), file(material + "/annotations.txt"), cache(readAnnotations(file)) {}
  const std::vector<cv::Mat>& of(const std::string& image, const cv::Mat& grey) {
    if (!cache.count(image)) appendAnnotations(file, image, cache[image] = annotator.Annotate(grey, kMinFaceWidth));
    return cache[image];
  }

 private:
  // The narrowest face the annotator looks for, pixels.
  static constexpr int kMinFaceWidth = 30;
  const Annotator& annotator;
  const std::string file;
  std::map<std::string, std::vector<cv::Mat>> cache;
};

// Every annotated face whose outer eye corners are at least this far apart
// (pixels) is used.
constexpr double kMinEyeDistance = 24;

// The faces of the material's faces folder, split by source; --quick takes
// the first public-domain face to train on and the other to hold out.
void loadFaces(Annotations& annotations, const std::string& material, bool quick, Examples& ex) {
  const std::vector<std::string> files = ImageFiles(material + "/faces" + (quick ? "/public-domain" : ""));
  int count = 0;
  for (const std::string& file : files) {
    const cv::Mat grey = loadGrey(file);
    const std::vector<cv::Mat>& shapes = annotations.of(file, grey);
    int k = 0;
    for (const cv::Mat& s : shapes) {
      if (EyeDistance(s) < kMinEyeDistance) continue;
      const std::string name = file + "#" + std::to_string(k++);
      const int index = count++;
      if (isNotAFace(file, s)) {
        printf("  %s is not a face: left out\n", name.c_str());
        continue;
      }
      const bool trained = quick ? index == 0 : !HeldOut(name);
      (trained ? ex.train : ex.heldOut).push_back(Framed(name, withOnlyFace(grey, shapes, s), s));
    }
  }
  std::set<std::string> sources;
  for (const Face& f : ex.heldOut) sources.insert(SourceOf(f.name));
  printf("Faces: %d annotated in %d images; %d for training, %d held out from %d sources\n", count, (int)files.size(),
         (int)ex.train.size(), (int)ex.heldOut.size(), (int)sources.size());
  if (ex.train.empty() || ex.heldOut.empty()) fail("too few faces found in " + material + "/faces");
}

// The images of the material's nonfaces folder scaled to kFrame, taken in
// turn by the two sides, and a noise frame on each.
void loadNonFaces(Annotations& annotations, const std::string& material, bool quick, Examples& ex) {
  std::vector<std::string> files = ImageFiles(material + "/nonfaces");
  // The quick run takes two at most, so it lasts as long wherever it runs.
  if (quick && files.size() > 2) files.resize(2);
  for (const std::string& file : files) {
    const cv::Mat grey = loadGrey(file);
    // A face in a picture of things would teach the check to refuse faces.
    if (!annotations.of(file, grey).empty()) {
      printf("  %s shows a face: not used as an image without faces\n", file.c_str());
      continue;
    }
    cv::Mat g;
    cv::resize(grey, g, kFrame, 0, 0, cv::INTER_AREA);
    (ex.nonFaces.size() > ex.nonFacesHeldOut.size() ? ex.nonFacesHeldOut : ex.nonFaces).push_back(g);
  }
  // Noise, and blurred noise, always count among the non-faces.
  for (int k = 0; k < 2; k++) {
    cv::Mat noise(kFrame, CV_8U);
    cv::RNG(k + 1).fill(noise, cv::RNG::UNIFORM, 0, 256);
    if (k) cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2);
    (k ? ex.nonFacesHeldOut : ex.nonFaces).push_back(noise);
  }
}

// The model files already in `dir`, as far as the report needs them.
void loadModel(const std::string& dir, Model& model) {
  FACEFIT::Tracker tracker;
  tracker.Load((dir + "/face.model").c_str());
  model.rshape = tracker._rshape.clone();
  std::copy(tracker._placement, tracker._placement + 4, model.placement);
}

// Every part of the model, learnt from the training side.
void learn(const Examples& ex, const std::string& material, bool quick, Model& model) {
  const std::vector<Face> mirrored = Augmented(ex.train, 0, 1);
  // Mouths opened in the image: the shape model learns the jaw's and the
  // lips' motion from their shapes, the experts and the failure check their look.
  const std::vector<Face> opened = OpenedAtRandom(mirrored, 0.05, 0.4, 4);
  BuildShapeModel(mirrored, opened,
                  LandmarksOnMesh(CanonicalMesh(material + "/mesh/geometry_pipeline_metadata_landmarks.binarypb")), 24,
                  model);
  printf("Shape model: %d modes, from %d annotated and %d opened shapes\n", model.clm._shapeModel.nModes(),
         (int)mirrored.size(), (int)opened.size());
  // Every second training face, each in a look in turn: the table compares many settings.
  std::vector<Face> sized;
  cv::RNG lookRng(12);
  for (size_t k = 0; k < ex.train.size(); k += 2) {
    const int look = (int)(k / 2) % (kLooks + 1);
    sized.push_back(look == kLooks ? ex.train[k] : AsLook(ex.train[k], (Look)look, model.clm._shapeModel, lookRng));
  }
  reportDetector(model, sized, ex.nonFaces);
  const int placedFaces = TrainPlacement(mirrored, model);
  printf("Placement fitted on %d of %d detections\n", placedFaces, (int)mirrored.size());
  if (placedFaces == 0) fail("the detector finds none of the training faces");
  std::vector<Face> expertFaces = Augmented(ex.train, quick ? 1 : 6, 2);
  for (const Face& f : Augmented(OpenedAtRandom(ex.train, 0.05, 0.4, 5), quick ? 0 : 5, 6)) expertFaces.push_back(f);
  // What webcam viewers bring: every training face and its mirror image in every look for the experts, in
  // kCheckLooks of them in turn for the check.
  constexpr int kCheckLooks = 2;
  std::vector<Face> checkFaces = Augmented(ex.train, quick ? 1 : 2, 3);
  for (size_t k = 0; k < mirrored.size(); k++)
    for (int look = 0; look < kLooks; look++) {
      const Face g = AsLook(mirrored[k], (Look)look, model.clm._shapeModel, lookRng);
      expertFaces.push_back(g);
      if ((look - (int)(k % kLooks) + kLooks) % kLooks < kCheckLooks) checkFaces.push_back(g);
    }
  TrainExperts(expertFaces, model);
  for (const Face& f : Augmented(OpenedAtRandom(ex.train, 0.05, 0.4, 7), 0, 8)) checkFaces.push_back(f);
  // The detector finds viewers down to kEyeSizes' smallest: the check must
  // pass their faces, blurred by the distance.
  std::vector<Face> distant = Augmented(FurtherAway(ex.train, ex.nonFaces, kEyeSizes.front(), kEyeDistance, 9), 0, 10);
  // And soft ones: a small webcam's picture enlarged, or a small face of a
  // group photograph framed, shrunk to a fifth to a half each way and
  // compressed at a cheap webcam's quality.
  constexpr double kSoftest[2] = {0.2, 0.5};
  constexpr int kSoftQuality[2] = {15, 35};
  cv::RNG softRng(14);
  for (const Face& f : mirrored)
    distant.push_back(Softened(f, softRng.uniform(kSoftest[0], kSoftest[1]),
                               softRng.uniform(kSoftQuality[0], kSoftQuality[1] + 1), softRng.next()));
  TrainChecker(checkFaces, distant, ex.nonFaces, model);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--quick") != 0 && strcmp(argv[3], "--evaluate") != 0)) {
    fprintf(stderr, "usage: %s <material folder> <output folder> [--quick | --evaluate]\n", argv[0]);
    return 2;
  }
  const std::string material = argv[1], out = argv[2];
  const bool quick = argc == 4 && strcmp(argv[3], "--quick") == 0, evaluateOnly = argc == 4 && !quick;
  cv::setNumThreads(6);
  setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens
  // Made before the run, which takes minutes, rather than found missing after it.
  std::error_code ec;
  if (!evaluateOnly && !std::filesystem::create_directories(out, ec) && ec)
    fail("cannot make the output folder " + out + ": " + ec.message());

  Annotator annotator(kPredictor);
  Annotations annotations(annotator, material);
  Examples ex;
  loadFaces(annotations, material, quick, ex);
  loadNonFaces(annotations, material, quick, ex);
  Model model;
  if (evaluateOnly) {
    // The pictures go beside the files.
    loadModel(out, model);
  } else {
    learn(ex, material, quick, model);
    if (!model.WriteModelFiles(out)) return 1;
    printf("Model written to %s\n", out.c_str());
  }
  report(annotator, out, ex.heldOut, ex.nonFacesHeldOut, model, material);
  return 0;
}
