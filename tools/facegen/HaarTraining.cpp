/*
 * Builds a pool of two- and three-part Haar features, evaluates them on windows cut from integral
 * images of the detector's shrunk and equalised frame, and grows a cascade one single-stump stage
 * at a time. DetectorPyramid resamples the frame once per search-window size. Window turns a
 * position on a level into a pointer plus a variance norm. TrainCascade scores every pool feature
 * on a sample of negatives that still pass the cascade, keeping the feature that rejects the most.
 * RawDetections and LoadDetector run the OpenCV detector on the same shrunk and equalised frame,
 * so trained windows and detected boxes share one coordinate system.
 */
#include "HaarTraining.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <opencv2/imgproc.hpp>

namespace facegen {

namespace {

constexpr int W = kHaarWindow;

// Two- and three-part features on a grid of 2 pixels: the whole region
// weighted -1 and one part weighted by the number of parts, so a flat window
// gives 0.
std::vector<modelwriter::HaarNode> featurePool() {
  std::vector<modelwriter::HaarNode> pool;
  auto add = [&](cv::Rect whole, cv::Rect part, float weight) {
    modelwriter::HaarNode node;
    node.rects[0] = {-1.0f, whole.x, whole.y, whole.width, whole.height};
    node.rects[1] = {weight, part.x, part.y, part.width, part.height};
    pool.push_back(node);
  };
  for (int parts = 2; parts <= 3; parts++) {
    for (int a = 2; parts * a <= W; a += 2) {
      for (int len = 2; len <= W; len += 2) {
        for (int x = 0; x + parts * a <= W; x += 2) {
          for (int y = 0; y + len <= W; y += 2) {
            // With two parts the part is the left half, weighted 2; with three it is the middle
            // third, weighted 3. For example, parts=3, a=4, len=6 at x=0 gives a 12x6 whole at -1
            // and a 4x6 part at x=4 weighted 3, so on a flat window 72 pixels at -1 cancel 24
            // pixels at +3.
            const int offset = parts == 2 ? 0 : a;
            // across x, then the same turned to run across y
            add(cv::Rect(x, y, parts * a, len), cv::Rect(x + offset, y, a, len), (float)parts);
            add(cv::Rect(y, x, len, parts * a), cv::Rect(y, x + offset, len, a), (float)parts);
          }
        }
      }
    }
  }
  return pool;
}

// Sums a w by h rectangle of an integral image that has one extra leading row and column, using
// the four-corner rule. The stride is counted in elements, not bytes.
double rectSum(const double* sum, size_t stride, int x, int y, int w, int h) {
  const double* top = sum + y * stride;
  const double* bottom = sum + (y + h) * stride;
  return bottom[x + w] - bottom[x] - top[x + w] + top[x];
}

modelwriter::HaarStage stumpStage(const modelwriter::HaarNode& feature, float threshold, bool above) {
  modelwriter::HaarClassifier stump;
  stump.nodes = {feature};
  stump.nodes[0].threshold = threshold;
  stump.nodes[0].left = 0;
  stump.nodes[0].right = -1;
  // Leaf 0 below the threshold, leaf 1 above: the stage passes on 1.
  stump.nodes[0].alpha = above ? 0.0f : 1.0f;
  stump.finalAlpha = above ? 1.0f : 0.0f;
  modelwriter::HaarStage stage;
  // A stage sum is the stump's 0 or 1, so 0.5 passes exactly the windows that are given 1.
  stage.threshold = 0.5f;
  stage.classifiers = {stump};
  return stage;
}

// The frame as the detector searches it: shrunk and equalised.
cv::Mat detectorFrame(const cv::Mat& grey, double scale) {
  cv::Mat small;
  cv::resize(grey, small, cv::Size((int)lrint(grey.cols / scale), (int)lrint(grey.rows / scale)), 0, 0,
             cv::INTER_LINEAR);
  cv::equalizeHist(small, small);
  return small;
}

// Value of a stump's feature on a window, as the cascade computes it.
double featureValue(const modelwriter::HaarNode& node, const HaarWindow& w) {
  double v = 0;
  for (const modelwriter::HaarRect& r : node.rects)
    if (r.weight != 0) v += r.weight * rectSum(w.sum, w.stride, r.x, r.y, r.width, r.height);
  return v / w.norm;
}

// Whether every stage of the cascade passes the window.
bool accepts(const modelwriter::HaarCascade& cascade, const HaarWindow& w) {
  for (const modelwriter::HaarStage& stage : cascade.stages) {
    double sum = 0;
    for (const modelwriter::HaarClassifier& c : stage.classifiers) {
      const modelwriter::HaarNode& node = c.nodes[0];
      // Only each classifier's first node is read, which matches the one-node stumps built by
      // stumpStage.
      sum += featureValue(node, w) < node.threshold ? node.alpha : c.finalAlpha;
    }
    if (sum < stage.threshold) return false;
  }
  return true;
}

}  // namespace

DetectorPyramid::DetectorPyramid(const cv::Mat& grey, const modelwriter::Detector& d) {
  const cv::Mat small = detectorFrame(grey, d.scale);
  // The cascade's search: window sizes growing by the step from the window's
  // own, from the minimum size up to the frame's.
  const int minSide = (int)(d.minsize / d.scale);
  // Window sizes grow geometrically. With step 1.1 the sides are 20, 22, 24, 27 and so on, until
  // one no longer fits the shrunk frame. Sizes under minSide are skipped, but the factor still
  // grows.
  for (double factor = 1;; factor *= d.step) {
    const float f = (float)factor;
    const int side = cvRound(W * f);
    if (side > small.cols || side > small.rows) break;
    if (side < minSide) continue;
    cv::Mat level;
    // Shrinking the frame by the factor lets a fixed W-pixel window stand for a side-pixel window
    // of the detector frame.
    cv::resize(small, level, cv::Size(cvRound(small.cols / f), cvRound(small.rows / f)), 0, 0, cv::INTER_LINEAR_EXACT);
    Level l;
    l.factor = f;
    cv::integral(level, l.sum, l.sq, CV_64F, CV_64F);
    levels.push_back(l);
  }
}

int DetectorPyramid::positions(int level, int& cols) const {
  const cv::Mat& sum = levels[level].sum;
  // The integral image has one more row and column than the level. A 20x20 level therefore gives
  // cols = 21 - 20 = 1 and a single position.
  cols = sum.cols - W;
  return cols * (sum.rows - W);
}

cv::Rect DetectorPyramid::Box(int level, int p) const {
  int cols;
  positions(level, cols);
  const double f = levels[level].factor;
  const int side = cvRound(W * (float)f);
  // Positions run row by row and are scaled back by the factor. For f=1.25, cols=10 and p=17, this
  // gives x=round(8.75)=9, y=round(1.25)=1 and side 25.
  return cv::Rect(cvRound((p % cols) * f), cvRound((p / cols) * f), side, side);
}

HaarWindow Window(const DetectorPyramid& pyramid, int level, int p) {
  int cols;
  pyramid.positions(level, cols);
  const DetectorPyramid::Level& l = pyramid.levels[level];
  HaarWindow w;
  w.stride = l.sum.step1();
  w.sum = l.sum.ptr<double>(p / cols) + p % cols;
  const double* sq = l.sq.ptr<double>(p / cols) + p % cols;
  // The cascade's normalisation uses the window without its one-pixel rim.
  const double area = (W - 2) * (W - 2);
  const double s = rectSum(w.sum, w.stride, 1, 1, W - 2, W - 2), q = rectSum(sq, l.sq.step1(), 1, 1, W - 2, W - 2);
  // area*q - s*s equals area squared times the variance, so its root is area times the standard
  // deviation. A flat window gives 0 and falls back to a norm of 1.
  const double nf = area * q - s * s;
  w.norm = nf > 0 ? std::sqrt(nf) : 1.0;
  return w;
}

void TrainCascade(modelwriter::HaarCascade& cascade, const std::vector<HaarWindow>& positives,
                  const std::vector<HaarWindow>& negatives, int maxStages, int sample) {
  // Built once, then shared by every call.
  static const std::vector<modelwriter::HaarNode> pool = featurePool();
  // Every stage keeps every positive, so only each feature's range over the
  // positives matters.
  std::vector<double> lo(pool.size(), HUGE_VAL), hi(pool.size(), -HUGE_VAL);
  for (size_t f = 0; f < pool.size(); f++) {
    for (const HaarWindow& p : positives) {
      const double v = featureValue(pool[f], p);
      lo[f] = std::min(lo[f], v);
      hi[f] = std::max(hi[f], v);
    }
  }

  cascade.width = cascade.height = W;
  // Only negatives that the given cascade accepts are trained on, including any stages it already
  // has.
  std::vector<const HaarWindow*> alive;
  for (const HaarWindow& w : negatives)
    if (accepts(cascade, w)) alive.push_back(&w);
  // The fixed seed makes the sampling, and so the trained stages, repeat for the same inputs.
  cv::RNG rng(99);
  while (!alive.empty() && (int)cascade.stages.size() < maxStages) {
    std::vector<const HaarWindow*> chosen = alive;
    // Partial Fisher-Yates shuffle: the first min(sample, size) entries become a random draw
    // without repeats, and the rest are then cut off.
    for (size_t k = 0; k < chosen.size() && (int)k < sample; k++)
      std::swap(chosen[k], chosen[k + rng.uniform(0, (int)(chosen.size() - k))]);
    if ((int)chosen.size() > sample) chosen.resize(sample);

    size_t best = 0;
    int bestRejected = -1;
    bool bestAbove = true;
    float bestThreshold = 0;
    for (size_t f = 0; f < pool.size(); f++) {
      // A margin beyond the positives' range, for faces between the examples.
      const double margin = 0.05 * (hi[f] - lo[f]) + 1e-4;
      const float below = (float)(lo[f] - margin), over = (float)(hi[f] + margin);
      int under = 0, beyond = 0;
      for (const HaarWindow* w : chosen) {
        const double v = featureValue(pool[f], *w);
        under += v < below;
        beyond += v >= over;
      }
      // A threshold below the range keeps windows at or above it, so bestAbove is true. Because
      // both tests are strict, the earliest feature wins ties, and its lower side wins over its
      // upper side.
      if (under > bestRejected) best = f, bestRejected = under, bestAbove = true, bestThreshold = below;
      if (beyond > bestRejected) best = f, bestRejected = beyond, bestAbove = false, bestThreshold = over;
    }
    // The loop stops when no feature rejects even one sampled negative.
    if (bestRejected <= 0) break;
    cascade.stages.push_back(stumpStage(pool[best], bestThreshold, bestAbove));
    // Each stage's parent is the stage before it, and the first stage gets -1.
    cascade.stages.back().parent = (int)cascade.stages.size() - 2;
    std::vector<const HaarWindow*> next;
    // Every surviving negative, not just the sample, is filtered with the same pass test that
    // accepts applies.
    for (const HaarWindow* w : alive) {
      const double v = featureValue(pool[best], *w);
      if (bestAbove ? v >= bestThreshold : v < bestThreshold) next.push_back(w);
    }
    alive.swap(next);
  }
}

std::vector<cv::Rect> RawDetections(FACEFIT::FDet& detector, const cv::Mat& grey) {
  cv::Mat small = detectorFrame(grey, detector._scale);
  IplImage ipl = cvIplImage(small);
  // The minimum size is in detector-frame pixels, the same value as DetectorPyramid's minSide.
  const int m = (int)(detector._minsize / detector._scale);
  // Clearing the storage first keeps sequences from earlier calls from accumulating in the
  // detector's storage.
  cvClearMemStorage(detector.store_);
  CvSeq* seq =
      cvHaarDetectObjects(&ipl, detector._haar, detector.store_, detector._step, 0, 0, cvSize(m, m), cvSize(0, 0));
  std::vector<cv::Rect> boxes;
  for (int i = 0; i < seq->total; i++) boxes.push_back(((CvAvgComp*)cvGetSeqElem(seq, i))->rect);
  return boxes;
}

void LoadDetector(const modelwriter::Detector& d, FACEFIT::FDet& detector) {
  // The detector is written out and read back through FDet's reader, so it holds exactly what a
  // written model would give.
  std::stringstream s;
  modelwriter::WriteFDet(s, d);
  detector.Read(s);
}

}  // namespace facegen
