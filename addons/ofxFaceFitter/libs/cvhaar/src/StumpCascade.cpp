#include "StumpCascade.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kLanes = 8;  // windows per AVX2 block
// OpenCV lowers every stage threshold by this much when it reads a cascade.
constexpr float kStageEpsilon = 1e-5f;
// A window whose border-less area times its normalisation factor is not
// below this has too little contrast to be evaluated (OpenCV's rule).
constexpr double kMinContrast = 1e-1;
// Scales from this one on step one resized pixel between windows, smaller ones two.
constexpr float kFineScale = 2;
// Columns past a layer's integral that a block's loads may reach: eight
// lanes two entries apart read sixteen entries from the first.
constexpr int kPad = 2 * kLanes;
// Window columns per stripe of OpenCV's split of the rows.
constexpr double kStripeColumns = 32;
// Window rows per unit of parallel work: enough bands to keep every core busy.
constexpr int kBandRows = 8;

// A rectangle's sum from the four integral entries at its corners' offsets `c` from p.
template <typename T>
inline T cornerSum(const T* p, const int* c) {
  return p[c[0]] - p[c[1]] - p[c[2]] + p[c[3]];
}

// Eight integral entries, one per lane, lane j at p[j * kStep].
template <int kStep>
__attribute__((target("avx2"))) inline __m256i load(const int* p) {
  if (kStep == 1) return _mm256_loadu_si256((const __m256i*)p);
  const __m256i evensFirst = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)p), evensFirst);
  const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)(p + kLanes)), evensFirst);
  return _mm256_permute2x128_si256(a, b, 0x20);
}

// A rectangle's sum in each lane, as float (the integral differences wrap as
// OpenCV's do).
template <int kStep>
__attribute__((target("avx2"))) inline __m256 rectSum(const int* p, const int* c) {
  const __m256i top = _mm256_sub_epi32(load<kStep>(p + c[0]), load<kStep>(p + c[1]));
  const __m256i bottom = _mm256_sub_epi32(load<kStep>(p + c[3]), load<kStep>(p + c[2]));
  return _mm256_cvtepi32_ps(_mm256_add_epi32(top, bottom));
}

}  // namespace

std::unique_ptr<StumpCascade> StumpCascade::From(const CvHaarClassifierCascade* c) {
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  std::unique_ptr<StumpCascade> out(new StumpCascade);
  out->window_ = c->orig_window_size;
  for (int i = 0; i < c->count; i++) {
    const CvHaarStageClassifier& stage = c->stage_classifier[i];
    out->stages_.push_back({(int)out->features_.size(), stage.count, stage.threshold - kStageEpsilon});
    for (int j = 0; j < stage.count; j++) {
      const CvHaarClassifier& cl = stage.classifier[j];
      if (cl.count != 1 || cl.haar_feature[0].tilted) return nullptr;
      // Rectangles of weight 0 after the first are dropped and the rest moved
      // up, as in the cascade OpenCV reads, so the sums run in its order.
      Feature f = {};
      int used = 0;
      for (int r = 0; r < CV_HAAR_FEATURE_MAX; r++) {
        if (r > 0 && cl.haar_feature[0].rect[r].weight == 0) continue;
        f.rect[used] = cl.haar_feature[0].rect[r].r;
        f.weight[used++] = cl.haar_feature[0].rect[r].weight;
      }
      f.threshold = cl.threshold[0];
      f.below = cl.alpha[-cl.left[0]];
      f.above = cl.alpha[-cl.right[0]];
      out->features_.push_back(f);
    }
  }
  return out;
}

// Gives `layer` the features' corner offsets for integral rows `stride` entries apart.
void StumpCascade::place(Layer& layer, int stride) const {
  if (stride == layer.stride) return;
  layer.stride = stride;
  auto corners = [stride](const cv::Rect& r, int* c) {
    c[0] = r.y * stride + r.x;
    c[1] = c[0] + r.width;
    c[2] = (r.y + r.height) * stride + r.x;
    c[3] = c[2] + r.width;
  };
  layer.stumps.resize(features_.size());
  for (size_t i = 0; i < features_.size(); i++) {
    const Feature& f = features_[i];
    Stump& s = layer.stumps[i];
    for (int r = 0; r < CV_HAAR_FEATURE_MAX; r++) {
      corners(f.rect[r], s.corner[r]);
      s.weight[r] = f.weight[r];
    }
    s.threshold = f.threshold;
    s.below = f.below;
    s.above = f.above;
  }
  corners(cv::Rect(1, 1, window_.width - 2, window_.height - 2), layer.normCorner);
}

// Fills `layer` (its scale set) from `image` (8-bit, one channel): size, step,
// resized image's integrals, features placed.
void StumpCascade::prepare(const cv::Mat& image, Layer& layer) const {
  const cv::Size size(cvRound(image.cols / layer.scale), cvRound(image.rows / layer.scale));
  layer.integral = size + cv::Size(1, 1);
  layer.step = layer.scale >= kFineScale ? 1 : 2;
  cv::Mat resized;
  cv::resize(image, resized, size, 1. / layer.scale, 1. / layer.scale, cv::INTER_LINEAR_EXACT);
  place(layer, layer.integral.width + kPad);
  const cv::Size buffer(layer.stride, layer.integral.height);
  // Zeroed once, so that the padding the blocks read is never uninitialised.
  if (layer.sumBuffer.size() != buffer) {
    layer.sumBuffer = cv::Mat::zeros(buffer, CV_32S);
    layer.squareBuffer = cv::Mat::zeros(buffer, CV_64F);
  }
  layer.sum = layer.sumBuffer(cv::Rect(cv::Point(), layer.integral));
  layer.square = layer.squareBuffer(cv::Rect(cv::Point(), layer.integral));
  // Exact in double: the squares of a window stay far below 2^53.
  cv::integral(resized, layer.sum, layer.square, CV_32S, CV_64F);
  CV_Assert(layer.sum.data == layer.sumBuffer.data && layer.square.data == layer.squareBuffer.data);
}

// Whether the window at `window` with normalisation factor `norm` passes
// stages [firstStage, endStage), in the same arithmetic as a block's lane.
bool StumpCascade::searchWindow(const Layer& layer, const int* window, float norm, int firstStage, int endStage) const {
  for (int i = firstStage; i < endStage; i++) {
    const Stage& stage = stages_[i];
    double sum = 0;
    for (const Stump *s = &layer.stumps[stage.first], *end = s + stage.count; s < end; s++) {
      float value =
          s->weight[0] * (float)cornerSum(window, s->corner[0]) + s->weight[1] * (float)cornerSum(window, s->corner[1]);
      if (s->weight[2] != 0.0f) value += s->weight[2] * (float)cornerSum(window, s->corner[2]);
      sum += value * norm < s->threshold ? s->below : s->above;
    }
    if (sum < stage.threshold) return false;
  }
  return true;
}

// Runs stages [firstStage, endStage) on the windows of the bits of `lanes`,
// lane j at window + j * kStep with normalisation factor norm[j]; returns the
// lanes that pass them all.
template <int kStep>
__attribute__((target("avx2"))) int StumpCascade::searchBlock(const Layer& layer, const int* window, const float* norm,
                                                              int lanes, int firstStage, int endStage) const {
  const __m256 factor = _mm256_loadu_ps(norm);
  for (int i = firstStage; i < endStage && lanes; i++) {
    // One window left: its lanes alone cost less than the block's.
    if (__builtin_popcount(lanes) == 1) {
      const int lane = __builtin_ctz(lanes);
      return searchWindow(layer, window + lane * kStep, norm[lane], i, endStage) ? lanes : 0;
    }
    const Stage& stage = stages_[i];
    // OpenCV adds the leaves in double: four lanes per register.
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (const Stump *s = &layer.stumps[stage.first], *end = s + stage.count; s < end; s++) {
      __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(s->weight[0]), rectSum<kStep>(window, s->corner[0])),
                                   _mm256_mul_ps(_mm256_set1_ps(s->weight[1]), rectSum<kStep>(window, s->corner[1])));
      if (s->weight[2] != 0.0f)
        value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_set1_ps(s->weight[2]), rectSum<kStep>(window, s->corner[2])));
      const __m256 below = _mm256_cmp_ps(_mm256_mul_ps(value, factor), _mm256_set1_ps(s->threshold), _CMP_LT_OQ);
      const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(s->above), _mm256_set1_ps(s->below), below);
      low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
      high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
    }
    const __m256d threshold = _mm256_set1_pd(stage.threshold);
    const int rejected = _mm256_movemask_pd(_mm256_cmp_pd(low, threshold, _CMP_LT_OQ)) |
                         _mm256_movemask_pd(_mm256_cmp_pd(high, threshold, _CMP_LT_OQ)) << 4;
    lanes &= ~rejected;
  }
  return lanes;
}

// Appends to `hits` the windows of row y (resized pixels) that pass every stage.
template <int kStep>
__attribute__((target("avx2"))) void StumpCascade::searchRow(const Layer& layer, int y, Row& row,
                                                             std::vector<cv::Point>& hits) const {
  const int* sums = layer.sum.ptr<int>(y);
  const double* squares = layer.square.ptr<double>(y);
  const double area = (window_.width - 2) * (window_.height - 2);
  const int columns = std::max(layer.integral.width - window_.width, 0);
  const int n = (columns + kStep - 1) / kStep;
  const int blocks = (n + kLanes - 1) / kLanes;
  std::vector<float>& norm = row.norm;
  std::vector<char>&evaluated = row.evaluated, &passed = row.passed;
  norm.assign(blocks * kLanes, 0.f);
  evaluated.assign(blocks * kLanes, 0);
  passed.assign(blocks * kLanes, 0);
  for (int j = 0; j < n; j++) {
    const int x = j * kStep;
    const double squareSum = cornerSum(squares + x, layer.normCorner);
    const int sum = cornerSum(sums + x, layer.normCorner);
    double deviation = area * squareSum - (double)sum * sum;
    if (deviation <= 0.) continue;
    deviation = std::sqrt(deviation);
    norm[j] = (float)(1. / deviation);
    evaluated[j] = area * norm[j] < kMinContrast;
  }
  auto lanesOf = [&](const std::vector<char>& flags, int b) {
    int lanes = 0;
    for (int k = 0; k < kLanes; k++) lanes |= (flags[b * kLanes + k] ? 1 : 0) << k;
    return lanes;
  };
  // The first stage for every window, then OpenCV's skip: a window the first
  // stage rejects is not followed by its neighbour.
  for (int b = 0; b < blocks; b++) {
    const int lanes = lanesOf(evaluated, b);
    if (!lanes) continue;
    const int pass = searchBlock<kStep>(layer, sums + b * kLanes * kStep, &norm[b * kLanes], lanes, 0, 1);
    for (int k = 0; k < kLanes; k++) passed[b * kLanes + k] = pass >> k & 1;
  }
  for (int j = 0; j + 1 < n; j++)
    if (evaluated[j] && !passed[j]) passed[++j] = 0;
  for (int b = 0; b < blocks; b++) {
    const int lanes = lanesOf(passed, b);
    if (!lanes) continue;
    const int pass =
        searchBlock<kStep>(layer, sums + b * kLanes * kStep, &norm[b * kLanes], lanes, 1, (int)stages_.size());
    for (int k = 0; k < kLanes; k++)
      if (pass >> k & 1) hits.emplace_back((b * kLanes + k) * kStep, y);
  }
}

void StumpCascade::search(const cv::Mat& image, double step, cv::Size minSize, cv::Size maxSize,
                          std::vector<cv::Rect>& hits) {
  CV_Assert(image.type() == CV_8UC1 && step > 1);
  hits.clear();
  if (maxSize.width == 0 || maxSize.height == 0) maxSize = image.size();
  // OpenCV's scales: powers of the step whose window fits between the limits.
  std::vector<float> scales;
  for (double factor = 1;; factor *= step) {
    const cv::Size w(cvRound(window_.width * factor), cvRound(window_.height * factor));
    if (w.width > maxSize.width || w.height > maxSize.height || w.width > image.cols || w.height > image.rows) break;
    if (w.width < minSize.width || w.height < minSize.height) continue;
    scales.push_back((float)factor);
  }
  if (scales.empty()) return;
  layers_.resize(scales.size());
  for (size_t i = 0; i < scales.size(); i++) layers_[i].scale = scales[i];
  cv::parallel_for_(cv::Range(0, (int)layers_.size()), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; i++) prepare(image, layers_[i]);
  });

  // OpenCV splits every layer's rows into as many stripes as the first layer
  // has 32-column groups, each a whole number of steps long, and searches no
  // further than the stripes reach: with an odd count of rows at a step of 2
  // the last row may be left out. The same rows are searched here.
  const int stripes = (int)std::ceil(std::max(layers_[0].integral.width - window_.width, 0) / kStripeColumns);
  std::vector<Band> bands;
  for (int i = 0; i < (int)layers_.size(); i++) {
    const int all = std::max(layers_[i].integral.height - window_.height, 0), windowStep = layers_[i].step;
    const int stripe = std::max((all / windowStep + stripes - 1) / stripes, 1) * windowStep;
    const int rows = std::min(all, stripes * stripe), band = kBandRows * windowStep;
    for (int y = 0; y < rows; y += band) bands.push_back({i, y, std::min(y + band, rows)});
  }
  std::vector<std::vector<cv::Rect>> found(bands.size());
  cv::parallel_for_(
      cv::Range(0, (int)bands.size()),
      [&](const cv::Range& r) {
        std::vector<cv::Point> windows;
        Row row;
        for (int i = r.start; i < r.end; i++) {
          const Layer& layer = layers_[bands[i].layer];
          windows.clear();
          for (int y = bands[i].y0; y < bands[i].y1; y += layer.step) {
            if (layer.step == 1)
              searchRow<1>(layer, y, row, windows);
            else
              searchRow<2>(layer, y, row, windows);
          }
          const cv::Size size(cvRound(window_.width * layer.scale), cvRound(window_.height * layer.scale));
          for (const cv::Point& p : windows)
            found[i].emplace_back(cvRound(p.x * layer.scale), cvRound(p.y * layer.scale), size.width, size.height);
        }
      },
      (double)bands.size());
  for (const std::vector<cv::Rect>& f : found) hits.insert(hits.end(), f.begin(), f.end());
}
