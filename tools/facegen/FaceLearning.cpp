// Learning the tracking model from the face's own renderings.
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "FaceFit/FDet.h"
#include "HaarTraining.h"
#include "ModelFitting.h"
#include "SyntheticFace.h"
#include "ToolFailure.h"

namespace facegen {

namespace {

// Shapes are single columns with the x coordinates in rows 0 to n - 1 and the y coordinates in
// rows n to 2n - 1, as moved() reads them.
constexpr int n = SyntheticFace::n;

// Regularisation of the patch templates' discriminant, relative to the mean
// variance of a pixel.
constexpr double kRidge = 1.0;

constexpr tools::ToolFailure fail("facegen");

// Poses spread over what the tracker meets: the face 160 to 240 pixels wide,
// turned and tilted up to about 8 degrees, anywhere near the frame's centre.
std::vector<Pose> trainingPoses(int count) {
  std::vector<Pose> poses;
  for (int k = 0; k < count; k++) {
    // u is the fractional part of k * 0.6180339887, which spreads over [0, 1) without repeating,
    // so the first field runs from 1.6 to 2.4; for k = 1, u ≈ 0.618 and the field ≈ 2.09. The last
    // two stay within 60 and 30 of (320, 240).
    const double u = std::fmod(k * 0.6180339887, 1.0);
    poses.push_back({1.6 + 0.8 * u, 0.08 * std::sin(k * 0.7 + 2), 0.14 * std::sin(k * 1.3),
                     0.14 * std::sin(k * 2.1 + 1), 320 + 60 * std::sin(k * 1.7), 240 + 30 * std::sin(k * 2.3 + 0.5)});
  }
  return poses;
}

std::vector<Expression> trainingExpressions() {
  // samples() cycles these with k % 9, so 42 poses use the first six expressions five times and
  // the other three four times.
  return {{1, 1, 0},     {0, 0, 0},   {1, 1, 1},         {0, 1, 0.3},      {1, 0, 0.6},
          {0.5, 0.5, 0}, {1, 1, 0.5}, {0.25, 0.75, 0.2}, {0.75, 0.25, 0.8}};
}

// Type 0 is the window itself and any other type its FACEFIT::Grad image; patch._type takes the
// values 0 and 1.
cv::Mat feature(const cv::Mat& window, int type) {
  if (type == 0) return window;
  cv::Mat g(window.size(), CV_32F);
  FACEFIT::Grad(window, g);
  return g;
}

// Scales about the mean point, then shifts. For example, x values 100 and 200 at scale 1.02 around
// mean 150 become 99 and 201 before dx is added.
cv::Mat moved(const cv::Mat& shape, double dx, double dy, double scale = 1.0) {
  cv::Mat s = shape.clone();
  const double cx = cv::mean(shape.rowRange(0, n))[0], cy = cv::mean(shape.rowRange(n, 2 * n))[0];
  for (int i = 0; i < n; i++) {
    s.at<double>(i) = cx + scale * (shape.at<double>(i) - cx) + dx;
    s.at<double>(i + n) = cy + scale * (shape.at<double>(i + n) - cy) + dy;
  }
  return s;
}

// A fixed seed gives the same uniform 0 to 255 frame on every run.
cv::Mat noiseFrame(cv::Size size, int seed) {
  cv::Mat f(size, CV_8U);
  cv::RNG rng(seed);
  rng.fill(f, cv::RNG::UNIFORM, 0, 256);
  return f;
}

}  // namespace

SyntheticFace::SyntheticFace() : SyntheticFace(true) {}

SyntheticFace SyntheticFace::Drawing() { return SyntheticFace(false); }

// The order matters: learnExperts reads clm._refShape, learnChecker reads rshape and the triangles
// from buildTopology, and fitPlacement loads the cascade that learnDetector trains. The model has
// one view at zero angles with all n landmarks visible. Drawing() stops before learning.
SyntheticFace::SyntheticFace(bool learn) {
  background_ = scene(cv::Size(640, 480));
  buildShapeModel();
  rshape = shape._M.rowRange(0, 2 * n).clone();
  buildTopology();

  FACEFIT::PDM& pdm = clm._shapeModel;
  pdm._V = shape._V, pdm._E = shape._E, pdm._M = shape._M;
  clm._refShape = rshape.clone();
  clm._viewCentres = {cv::Mat::zeros(3, 1, CV_64F)};
  clm._visibility = {cv::Mat::ones(n, 1, CV_32S)};
  if (!learn) return;

  const std::vector<Sample> training = samples(trainingPoses(42), trainingExpressions());
  learnExperts(training);
  learnDetector(training);
  learnChecker(training);
  fitPlacement(training);
}

// exprs must not be empty, because it is indexed with k % exprs.size().
std::vector<SyntheticFace::Sample> SyntheticFace::samples(const std::vector<Pose>& poses,
                                                          const std::vector<Expression>& exprs) const {
  std::vector<Sample> out;
  for (size_t k = 0; k < poses.size(); k++) {
    Sample s;
    s.pose = poses[k];
    s.expr = exprs[k % exprs.size()];
    s.grey = Grey(Render(s.pose, s.expr));
    s.shape = Shape2D(s.pose, s.expr);
    out.push_back(s);
  }
  return out;
}

void SyntheticFace::learnExperts(const std::vector<Sample>& training) {
  // Each window is big = T + 6 pixels wide. The 5 x 5 shifts of -2 to 2 around the landmark give 1
  // positive and 24 negative patches per window, so 42 windows yield 42 positive and 1008 negative
  // rows.
  const int T = support, R = 2, big = T + 2 * R + 2;
  const int types[2] = {0, 1};
  clm._experts.assign(1, std::vector<FACEFIT::MPatch>(n));
  for (int j = 0; j < n; j++) {
    FACEFIT::MPatch& expert = clm._experts[0][j];
    expert._w = expert._h = T;
    expert._patches.resize(2);
    std::vector<cv::Mat> windows;
    for (const Sample& s : training) windows.push_back(ReferenceWindow(s.grey, clm._refShape, s.shape, j, big));
    for (int p = 0; p < 2; p++) {
      // One normalised patch per row: at the landmark, and around it.
      const int side = 2 * R + 1;
      cv::Mat pos((int)windows.size(), T * T, CV_32F), neg((int)windows.size() * (side * side - 1), T * T, CV_32F);
      int k = 0;
      for (size_t i = 0; i < windows.size(); i++) {
        const cv::Mat f = feature(windows[i], types[p]);
        for (int dy = -R; dy <= R; dy++) {
          for (int dx = -R; dx <= R; dx++) {
            // k advances only for the shifted patches, so the negative rows fill densely while pos
            // is indexed by window.
            cv::Mat row = dx == 0 && dy == 0 ? pos.row((int)i) : neg.row(k++);
            Normalised(f(cv::Rect(R + 1 + dx, R + 1 + dy, T, T))).reshape(1, 1).convertTo(row, CV_32F);
          }
        }
      }
      // Linear discriminant of the patch at the landmark against the patches
      // around it, regularised towards the plain difference of the means.
      cv::Mat covPos, covNeg, meanPos, meanNeg;
      const int flags = cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE;
      cv::calcCovarMatrix(pos, covPos, meanPos, flags, CV_32F);
      cv::calcCovarMatrix(neg, covNeg, meanNeg, flags, CV_32F);
      cv::Mat S, d;
      cv::Mat(0.5 * (covPos + covNeg)).convertTo(S, CV_64F);
      cv::Mat(meanPos - meanNeg).convertTo(d, CV_64F);
      // Adds kRidge times the mean diagonal entry to the diagonal, which keeps S positive definite
      // for the Cholesky solve even when there are fewer samples than the T * T pixels.
      S += cv::Mat::eye(S.size(), CV_64F) * (kRidge * cv::trace(S)[0] / S.rows);
      cv::Mat W;
      cv::solve(S, d.t(), W, cv::DECOMP_CHOLESKY);
      W = Normalised(W.reshape(1, T));
      FACEFIT::Patch& patch = expert._patches[p];
      patch._type = types[p];
      W.convertTo(patch._W, CV_32F);

      // The logistic maps the mean correlation at the landmark to 0.95 and
      // the mean one at 2 or more units from it to 0.05.
      double at = 0, off = 0;
      int offCount = 0;
      for (const cv::Mat& w : windows) {
        cv::Mat f = feature(w, types[p]), ncc;
        // The crop of big - 2 = T + 4 pixels against a T-pixel template gives a 5 x 5 map. Cell
        // (2, 2) sits where the positive patch was cut, at R + 1 in the window and R in the crop.
        cv::matchTemplate(f(cv::Rect(1, 1, big - 2, big - 2)), patch._W, ncc, cv::TM_CCOEFF_NORMED);
        for (int r = 0; r < ncc.rows; r++) {
          for (int c = 0; c < ncc.cols; c++) {
            // This is the Chebyshev distance in pixels; the ring at distance 1 counts towards
            // neither mean.
            const int d = std::max(std::abs(r - R), std::abs(c - R));
            if (d == 0) at += ncc.at<float>(r, c);
            if (d >= 2) off += ncc.at<float>(r, c), offCount++;
          }
        }
      }
      at /= windows.size();
      off /= offCount;
      // The floor keeps the slope finite when the landmark does not beat its surroundings.
      const double gap = std::max(at - off, 0.05);
      // The linear term slope * ncc + offset is -ln 19 at `at` and +ln 19 at `off` (exactly so
      // when the gap is not floored); ln 19 is where a logistic reaches odds of 19 to 1, that is
      // 0.95 against 0.05.
      patch._slope = -2 * std::log(19.0) / gap;
      patch._offset = -patch._slope * 0.5 * (at + off);
    }
  }
}

void SyntheticFace::learnDetector(const std::vector<Sample>& training) {
  detector.neighbours = 2;
  detector.minsize = 100;
  detector.scale = 2.0;
  detector.step = 1.1;
  detector.cascade = modelwriter::HaarCascade();

  // A window is a face when it is the trained box, give or take a few
  // percent; it must not be one when it is clearly off the face or of another
  // size; in between it may be either.
  auto relation = [&](const cv::Rect2d& w, const cv::Rect2d& face) {
    const double ratio = w.width / face.width;
    const cv::Point2d d =
        (w.tl() + cv::Point2d(w.width, w.height) * 0.5) - (face.tl() + cv::Point2d(face.width, face.height) * 0.5);
    const double off = std::max(std::fabs(d.x), std::fabs(d.y)) / face.width;
    // For example, a window 1.04 times the face's width and 0.05 widths off-centre is a face; 0.8
    // times as wide, or 0.2 widths off, is neither; 0.6 times as wide is not.
    if (ratio > 0.9 && ratio < 1.11 && off <= 0.07) return 1;
    if (ratio < 0.7 || ratio > 1.45 || off > 0.3) return -1;
    return 0;
  };
  auto faceIn = [&](const Sample& s) {
    const cv::Rect2d box = FaceBox(s.pose, s.expr);
    // The face box is divided by detector.scale (2.0); a 200-pixel-wide face becomes 100.
    return cv::Rect2d(box.x / detector.scale, box.y / detector.scale, box.width / detector.scale,
                      box.height / detector.scale);
  };

  std::vector<DetectorPyramid> faces;
  std::vector<HaarWindow> positives, negatives;
  for (size_t i = 0; i < training.size(); i++) {
    faces.emplace_back(training[i].grey, detector);
    const DetectorPyramid& pyr = faces.back();
    const cv::Rect2d face = faceIn(training[i]);
    for (int level = 0; level < (int)pyr.levels.size(); level++) {
      int cols;
      const int count = pyr.positions(level, cols);
      // Every face window; for the negatives, every other window of every
      // other frame is plenty.
      for (int p = 0; p < count; p++) {
        const int r = relation(pyr.Box(level, p), face);
        // p / cols is the row. Negatives come only from even frames, even positions and even rows,
        // about an eighth of those windows.
        if (r > 0 || (r < 0 && i % 2 == 0 && p % 2 == 0 && (p / cols) % 2 == 0))
          (r > 0 ? positives : negatives).push_back(Window(pyr, level, p));
      }
    }
  }
  const cv::Size size(640, 480);
  // The empty frames are the background, two noise frames, a flat grey of 128 and blurred noise
  // stretched to 0 to 255. Together with the frame below, every other position on even rows of
  // each becomes a negative.
  std::vector<cv::Mat> empty = {Grey(Background(size)), noiseFrame(size, 1), noiseFrame(size, 2),
                                cv::Mat(size, CV_8U, cv::Scalar(128))};
  cv::Mat blurred;
  cv::GaussianBlur(noiseFrame(size, 3), blurred, cv::Size(0, 0), 3);
  cv::normalize(blurred, blurred, 0, 255, cv::NORM_MINMAX);
  empty.push_back(blurred);
  std::vector<DetectorPyramid> empties;
  for (const cv::Mat& e : empty) {
    empties.emplace_back(e, detector);
    const DetectorPyramid& pyr = empties.back();
    for (int level = 0; level < (int)pyr.levels.size(); level++) {
      int cols;
      const int count = pyr.positions(level, cols);
      for (int p = 0; p < count; p += 2)
        if ((p / cols) % 2 == 0) negatives.push_back(Window(pyr, level, p));
    }
  }

  // Train, then add every window the real detector still accepts where it
  // must not, until there is none.
  auto windowAt = [&](const DetectorPyramid& pyr, const cv::Rect& box) {
    for (int level = 0; level < (int)pyr.levels.size(); level++) {
      int cols;
      pyr.positions(level, cols);
      const double f = pyr.levels[level].factor;
      // Finds the level whose grid maps the box's top-left corner back onto the same box; the
      // position index is row * cols + column.
      const int p = (int)std::lround(box.y / f) * cols + (int)std::lround(box.x / f);
      if (pyr.Box(level, p) == box) return Window(pyr, level, p);
    }
    fail("a detection matches no search window");
  };
  // Every detection on an empty frame, and every one on a training frame that relation rates -1,
  // is added as a hard negative; rating 0 is left out. Training stops when a round adds nothing,
  // and if the ninth training still adds some, fail is called.
  for (int round = 0;; round++) {
    TrainCascade(detector.cascade, positives, negatives, 80, 1000);
    FACEFIT::FDet fdet;
    LoadDetector(detector, fdet);
    size_t added = 0;
    for (size_t i = 0; i < empty.size(); i++)
      for (const cv::Rect& r : RawDetections(fdet, empty[i])) negatives.push_back(windowAt(empties[i], r)), added++;
    for (size_t i = 0; i < training.size(); i++)
      for (const cv::Rect& r : RawDetections(fdet, training[i].grey))
        if (relation(r, faceIn(training[i])) < 0) negatives.push_back(windowAt(faces[i], r)), added++;
    if (added == 0) break;
    if (round == 8) fail("the face cascade does not separate faces from the rest");
  }
}

void SyntheticFace::learnChecker(const std::vector<Sample>& training) {
  FACEFIT::FCheck model;
  modelwriter::MakePAW(rshape, triangles, model._paw);
  model._weights = cv::Mat::zeros(model._paw._pixelCount, 1, CV_64F);
  FACEFIT::FCheck check;
  check = model;  // with its work matrices
  // After a check, pixelVec_ holds the normalised region vector it decided on.
  auto vectorOf = [&](const cv::Mat& grey, const cv::Mat& s) {
    cv::Mat im = grey, shape = s.clone();
    check.Check(im, shape);
    return check.pixelVec_.clone();
  };

  const cv::Mat background = Grey(Background()), noise = noiseFrame(cv::Size(640, 480), 5);
  std::vector<cv::Mat> pos, neg;
  for (const Sample& s : training) {
    // Each sample gives 7 near-exact placements (shifts of 1.5 pixels, scales 0.98 and 1.02) as
    // positives, and 8 negatives: background, noise and 6 placements off by 25 pixels or scaled
    // 0.8 or 1.25. 42 samples give 294 and 336.
    for (const cv::Vec3d& j : {cv::Vec3d(0, 0, 1), cv::Vec3d(1.5, 0, 1), cv::Vec3d(-1.5, 0, 1), cv::Vec3d(0, 1.5, 1),
                               cv::Vec3d(0, -1.5, 1), cv::Vec3d(0, 0, 0.98), cv::Vec3d(0, 0, 1.02)})
      pos.push_back(vectorOf(s.grey, moved(s.shape, j[0], j[1], j[2])));
    neg.push_back(vectorOf(background, s.shape));
    neg.push_back(vectorOf(noise, s.shape));
    for (const cv::Vec3d& j : {cv::Vec3d(25, 0, 1), cv::Vec3d(-25, 0, 1), cv::Vec3d(0, 25, 1), cv::Vec3d(0, -25, 1),
                               cv::Vec3d(0, 0, 0.8), cv::Vec3d(0, 0, 1.25)})
      neg.push_back(vectorOf(s.grey, moved(s.shape, j[0], j[1], j[2])));
  }
  cv::Mat meanPos = cv::Mat::zeros(model._paw._pixelCount, 1, CV_64F), meanNeg = meanPos.clone();
  for (const cv::Mat& v : pos) meanPos += v / (double)pos.size();
  for (const cv::Mat& v : neg) meanNeg += v / (double)neg.size();
  cv::Mat w = meanPos - meanNeg;
  w /= cv::norm(w);
  // w is the unit difference of the means. The bias puts the threshold midway between the lowest
  // positive and the highest negative projection; for example, 0.4 and 0.1 give a bias of -0.25,
  // so the margin is 0.15 on each side.
  double lowPos = HUGE_VAL, highNeg = -HUGE_VAL;
  for (const cv::Mat& v : pos) lowPos = std::min(lowPos, w.dot(v));
  for (const cv::Mat& v : neg) highNeg = std::max(highNeg, w.dot(v));
  if (lowPos <= highNeg) fail("the failure check does not separate faces from the rest");
  model._weights = w;
  model._bias = -0.5 * (lowPos + highNeg);
  checkers._fcheck = {model};
}

void SyntheticFace::fitPlacement(const std::vector<Sample>& training) {
  FACEFIT::FDet fdet;
  LoadDetector(detector, fdet);
  std::vector<PlacedFace> faces;
  for (const Sample& s : training) faces.push_back({s.grey, s.shape});
  // FitPlacement's result is compared with the number of training samples, and any fewer is fatal.
  if (FitPlacement(fdet, rshape, faces, placement) < (int)training.size()) fail("the detector misses training faces");
}

}  // namespace facegen
