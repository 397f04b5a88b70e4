// Builds face.model, face.tri and face.con from annotated photographs and
// reports how the tracker does with them on faces it was not trained on.
//   train_face_model <material folder> <output folder> [--quick]
// The material folder is the one tools/facetrain/fetch-material.sh fills.
// --quick trains on the first face only and evaluates on the second: a check
// that the whole pipeline runs, not a model to ship.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <numeric>
#include <string>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "Annotator.h"
#include "FaceFit/Tracker.h"
#include "FaceTraining.h"
#include "HaarTraining.h"
#include "Material.h"

using namespace facetrain;

namespace {

const char* kPredictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "train_face_model: %s\n", what.c_str());
  exit(1);
}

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
    if (count) printf("  %-44s eyes %5.2f px, mouth corners %5.2f px (%d fits)\n", what, eyes / count, mouth / count, count);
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

// The face shrunk so its outer eye corners are `eyes` pixels apart, at the
// centre of a kFrame frame of the image's own edge.
cv::Mat shrunk(const Face& f, double eyes) {
  const double s = eyes / EyeDistance(f.shape);
  const cv::Matx23d A(s, 0, (1 - s) * kFrame.width / 2.0, 0, s, (1 - s) * kFrame.height / 2.0);
  cv::Mat out, blurred;
  cv::GaussianBlur(f.grey, blurred, cv::Size(0, 0), 0.5 / s);
  cv::warpAffine(blurred, out, A, kFrame, cv::INTER_AREA, cv::BORDER_REPLICATE);
  return out;
}

// The detector's settings: a face of 80 px or more is found, and a 640 x 480
// frame costs at most 10 ms on the development machine (the finer settings
// below cost more). Printed with their timings on this machine, and with the
// share of small faces each setting still finds, so the choice can be checked.
constexpr double kDetectorScale = 2.0, kDetectorStep = 1.1;
constexpr int kDetectorMinSize = 80, kDetectorNeighbours = 4;

void reportDetector(Model& model, const std::vector<Face>& faces) {
  printf("Detector (640 x 480 frames; faces shrunk so their detection box is about 80 px):\n");
  model.detector.neighbours = kDetectorNeighbours;
  model.detector.minsize = kDetectorMinSize;
  for (const auto& [scale, step] : std::vector<std::pair<double, double>>{
           {1.0, 1.1}, {1.5, 1.1}, {2.0, 1.2}, {3.0, 1.1}, {kDetectorScale, kDetectorStep}}) {
    model.detector.scale = scale;
    model.detector.step = step;
    FACEFIT::FDet fdet;
    facegen::LoadDetector(model.detector, fdet);
    double ms = 0;
    int found = 0;
    for (size_t k = 0; k < faces.size(); k++) {
      const Face& f = faces[k];
      if (k < 10) ms += detectionTime(fdet, f.grey) / std::min<size_t>(faces.size(), 10);
      // The detector's box is about 1.75 outer-eye distances wide.
      const cv::Rect box = fdet.Detect(shrunk(f, 80 / 1.75));
      found += box.width > 0 && std::abs(box.width - 80) < 40;
    }
    printf("  %s downscale %.1f, scale step %.1f: %6.2f ms per frame, %d of %d small faces found\n",
           scale == kDetectorScale && step == kDetectorStep ? "chosen:" : "       ", scale, step, ms, found,
           (int)faces.size());
  }
}

void evaluate(const std::string& modelDir, const std::string& pictures, const std::vector<Face>& heldOut,
              const std::vector<cv::Mat>& nonFaces, const Model& model) {
  FACEFIT::Tracker tracker;
  tracker.Load((modelDir + "/face.model").c_str());
  FACEFIT::CLM& clm = tracker._fitModel;
  std::vector<int> recovery = kRecoveryWindows;  // Track takes the windows as a mutable reference

  int detected = 0, converged = 0, accepted = 0;
  Tally fromDetector, fromDetectorConverged, fromTracking;
  double eyeDist = 0;
  std::vector<std::string> perFace;  // from the detector's start
  for (const Face& f : heldOut) {
    eyeDist += EyeDistance(f.shape) / heldOut.size();
    tracker._frameCount = -1;
    cv::Mat grey = f.grey;
    // Where the fit starts: the reference shape placed in the detector's box.
    cv::Rect box = tracker._detector.Detect(grey);
    cv::Mat start(2 * n, 1, CV_64F);
    tracker.InitShape(box, start);
    const double startError = MeanError(start, f.shape);
    const double startScale =
        cv::norm(Landmark(start, 0) - Landmark(start, 16)) / cv::norm(Landmark(f.shape, 0) - Landmark(f.shape, 16));
    const bool found = tracker.Track(grey, recovery, -1, kIterations, kClamp, kTolerance, false) == 0 ||
                       tracker._detector._nfound > 0;
    std::string verdict = "not found";
    const size_t at = f.name.find("/faces/");
    const std::string name = at == std::string::npos ? f.name : f.name.substr(at + 7);
    if (found) {
      detected++;
      const Errors e = errors(tracker._fittedShape, f.shape);
      fromDetector.add(e);
      verdict = "off";
      if (e.all < 0.08 * EyeDistance(f.shape)) {
        converged++;
        fromDetectorConverged.add(e);
        cv::Mat s = tracker._fittedShape.clone();
        const bool ok = tracker._checkers.Check(clm.GetViewIdx(), grey, s);
        accepted += ok;
        verdict = ok ? "converged" : "converged, refused by the check";
      }
      perFace.push_back(format("  %-56s %-31s error %5.1f px (eyes %4.1f, mouth corners %4.1f); start %5.1f px off, "
                               "%.2f of the size",
                               name.c_str(), verdict.c_str(), e.all, e.eyes, e.mouth, startError, startScale));
      // The fit in red over the annotation in green, to look at.
      cv::Mat picture;
      cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
      for (int i = 0; i < n; i++) {
        cv::circle(picture, Landmark(f.shape, i), 2, cv::Scalar(0, 255, 0), -1);
        cv::circle(picture, Landmark(tracker._fittedShape, i), 2, cv::Scalar(0, 0, 255), -1);
      }
      cv::imwrite(pictures + "/held-out-" + std::to_string(perFace.size()) + ".png", picture);
    } else {
      perFace.push_back(format("  %-56s %s", name.c_str(), verdict.c_str()));
    }
    // The tracking path: from near the true shape, with the tracking window.
    fromTracking.add(errors(FitFrom(tracker, grey, TrackingStart(tracker, f.shape), kTrackingWindows), f.shape));
  }
  const int H = (int)heldOut.size();
  printf("Held-out faces: %d, mean outer-eye distance %.1f px\n", H, eyeDist);
  for (const std::string& line : perFace) printf("%s\n", line.c_str());
  printf("  detector found %d of %d; converged (mean error below 0.08 eye distances): %d of %d = %.1f %%\n",
         detected, H, converged, H, H ? 100.0 * converged / H : 0.0);
  fromDetector.print("from the detector's start, all found faces:");
  fromDetectorConverged.print("from the detector's start, converged fits:");
  fromTracking.print("from the tracking start (3 % off):");

  // Fits where there is no face.
  int rejected = 0, placed = 0, k = 0;
  for (const cv::Mat& g : nonFaces) {
    cv::Mat grey = g;
    for (const cv::Mat& start : PlacedShapes(model, g.size(), 20, 9000 + k++)) {
      cv::Mat s = FitFrom(tracker, grey, start, kRecoveryWindows);
      rejected += !tracker._checkers.Check(clm.GetViewIdx(), grey, s);
      placed++;
    }
  }
  printf("Failure check: accepts %d of %d converged fits (%.1f %%); rejects %d of %d fits on non-faces (%.1f %%)\n",
         accepted, converged, converged ? 100.0 * accepted / converged : 0.0, rejected, placed,
         placed ? 100.0 * rejected / placed : 0.0);
}

// Tracks a video as the wrapper does and saves a few frames with the points.
void trackVideo(const std::string& modelDir, const std::string& path, const std::string& pictures) {
  cv::VideoCapture video(path, cv::CAP_FFMPEG);
  if (!video.isOpened()) {
    printf("Video: %s not found, skipped\n", path.c_str());
    return;
  }
  FACEFIT::Tracker tracker;
  tracker.Load((modelDir + "/face.model").c_str());
  std::vector<int> recovery = kRecoveryWindows, tracking = kTrackingWindows;  // Track takes them as mutable references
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
    detections += tracker._frameCount < 0;
    const int r = tracker.Track(grey, lost ? recovery : tracking, -1, kIterations, kClamp, kTolerance, true);
    lost = r != 0;
    if (lost) tracker._frameCount = -1;
    tracked += !lost;
    if (!lost && frames >= saved * every && saved < 5) {
      for (int i = 0; i < n; i++) cv::circle(frame, Landmark(tracker._fittedShape, i), 2, cv::Scalar(0, 255, 0), -1);
      cv::imwrite(pictures + "/" + stem + "-" + std::to_string(frames) + ".png", frame);
      saved++;
    }
    frames++;
  }
  printf("Video %s: %d frames, %d tracked (%.1f %%), %d detector searches, %d frames saved\n", path.c_str(), frames,
         tracked, frames ? 100.0 * tracked / frames : 0.0, detections, saved);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--quick") != 0)) {
    fprintf(stderr, "usage: %s <material folder> <output folder> [--quick]\n", argv[0]);
    return 2;
  }
  const std::string material = argv[1], out = argv[2];
  const bool quick = argc == 4;
  cv::setNumThreads(3);
  setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens

  // Annotation: every face whose outer eye corners are at least 24 pixels
  // apart.
  Annotator annotator(kPredictor);
  const std::string cacheFile = material + "/annotations.txt";
  std::map<std::string, std::vector<cv::Mat>> cache = readAnnotations(cacheFile);
  std::vector<Face> faces;
  std::vector<std::string> files = ImageFiles(material + "/faces" + (quick ? "/public-domain" : ""));
  auto annotated = [&](const std::string& file, const cv::Mat& grey) -> const std::vector<cv::Mat>& {
    if (!cache.count(file)) appendAnnotations(cacheFile, file, cache[file] = annotator.Annotate(grey, 30));
    return cache[file];
  };
  for (const std::string& file : files) {
    const cv::Mat grey = loadGrey(file);
    const std::vector<cv::Mat>& shapes = annotated(file, grey);
    int k = 0;
    for (const cv::Mat& s : shapes)
      if (EyeDistance(s) >= 24)
        faces.push_back(Framed(file + "#" + std::to_string(k++), withOnlyFace(grey, shapes, s), s));
  }
  std::vector<Face> train, heldOut;
  // Every seventh face is held out, and so are the public-domain photographs,
  // which the tests track with the shipped model.
  for (size_t k = 0; k < faces.size(); k++) {
    const bool testPhoto = faces[k].name.find("/public-domain/") != std::string::npos;
    (quick ? k == 0 : k % 7 != 3 && !testPhoto) ? train.push_back(faces[k]) : heldOut.push_back(faces[k]);
  }
  printf("Faces: %d annotated in %d images; %d for training, %d held out\n", (int)faces.size(), (int)files.size(),
         (int)train.size(), (int)heldOut.size());
  if (train.empty() || heldOut.empty()) fail("too few faces found in " + material + "/faces");

  std::vector<cv::Mat> nonFaces, nonFacesHeldOut;
  std::vector<std::string> nonFaceFiles = ImageFiles(material + "/nonfaces");
  // The quick run takes two at most, so it lasts as long wherever it runs.
  if (quick && nonFaceFiles.size() > 2) nonFaceFiles.resize(2);
  for (const std::string& file : nonFaceFiles) {
    const cv::Mat grey = loadGrey(file);
    // A face in a picture of things would teach the check to refuse faces.
    if (!annotated(file, grey).empty()) {
      printf("  %s shows a face: not used as an image without faces\n", file.c_str());
      continue;
    }
    cv::Mat g;
    cv::resize(grey, g, kFrame, 0, 0, cv::INTER_AREA);
    (nonFaces.size() > nonFacesHeldOut.size() ? nonFacesHeldOut : nonFaces).push_back(g);
  }
  // Noise and a flat frame always count among the non-faces.
  for (int k = 0; k < 2; k++) {
    cv::Mat noise(kFrame, CV_8U);
    cv::RNG(k + 1).fill(noise, cv::RNG::UNIFORM, 0, 256);
    if (k) cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2);
    (k ? nonFacesHeldOut : nonFaces).push_back(noise);
  }

  Model model;
  std::vector<Face> mirrored = Augmented(train, 0, 1);
  BuildShapeModel(mirrored, LandmarksOnMesh(CanonicalMesh(material + "/mesh/geometry_pipeline_metadata_landmarks.binarypb")),
                  24, model);
  printf("Shape model: %d modes\n", model.clm._shapeModel.nModes());
  try {
    model.detector.cascade = modelwriter::ReadCascade(kCascade);
  } catch (const cv::Exception& e) {
    fail(std::string("cannot read the face cascade: ") + e.what());
  }
  reportDetector(model, std::vector<Face>(train.begin(), train.begin() + std::min<size_t>(train.size(), 30)));
  const int placedFaces = TrainPlacement(mirrored, model);
  printf("Placement fitted on %d of %d detections\n", placedFaces, (int)mirrored.size());
  if (placedFaces == 0) fail("the detector finds none of the training faces");
  TrainExperts(Augmented(train, quick ? 1 : 6, 2), model);
  TrainChecker(Augmented(train, quick ? 1 : 2, 3), nonFaces, model);
  if (!model.WriteModelFiles(out)) return 1;
  printf("Model written to %s\n", out.c_str());

  // Pictures of the fits to look at, beside the model files; those of an
  // earlier run go, so every picture there is of this model.
  const std::string pictures = out + "/pictures";
  std::error_code ec;
  std::filesystem::remove_all(pictures, ec);
  std::filesystem::create_directories(pictures, ec);
  evaluate(out, pictures, heldOut, nonFacesHeldOut, model);
  annotatorConsistency(annotator, heldOut);
  // A drawn face, and a real one filmed by a webcam.
  trackVideo(out, material + "/video/Megamind.avi", pictures);
  trackVideo(out, material + "/video/kphotoalbum-movie.avi", pictures);
  return 0;
}
