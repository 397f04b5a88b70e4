// A cascade of single-node classifiers on upright features, searched eight
// windows at a time with AVX2. It visits the windows cv::CascadeClassifier
// visits (same scales, same resized images, same steps, including its skip
// after a window the first stage rejects) and computes every sum in the same
// order and precision, so its hits are OpenCV's to the bit, in about a third
// of the time: the detector's frame is the worker's longest while the viewer
// is lost.
//
// Thread rule: one search at a time per StumpCascade (it keeps its pyramid
// between searches); a search spreads itself over cv::parallel_for_.
#pragma once

#include <memory>
#include <vector>
#include <opencv2/core.hpp>

#include "cvhaar/cvhaar.h"

class StumpCascade {
 public:
  // Null unless every classifier of `cascade` (already checked sound) has one
  // node on upright rectangles and the processor has AVX2.
  static std::unique_ptr<StumpCascade> From(const CvHaarClassifierCascade* cascade);

  // The hits cv::CascadeClassifier::detectMultiScale groups, on `image`
  // (8-bit, one channel) with `step` > 1 between scales and windows from
  // `minSize` to `maxSize` ((0, 0): the image): boxes in image pixels, in no
  // particular order, not yet cut to the image (a box may pass its right or
  // bottom edge by a pixel or two). Leaves `hits` holding them and nothing else.
  void search(const cv::Mat& image, double step, cv::Size minSize, cv::Size maxSize, std::vector<cv::Rect>& hits);

 private:
  // A stump as the cascade gives it: up to three weighted rectangles in window
  // coordinates (unused ones weigh 0), its threshold, and the leaves below and
  // above it.
  struct Feature {
    cv::Rect rect[CV_HAAR_FEATURE_MAX];
    float weight[CV_HAAR_FEATURE_MAX];
    float threshold, below, above;
  };
  // A feature's corners as offsets from a window's top-left integral entry.
  struct Stump {
    int corner[CV_HAAR_FEATURE_MAX][4];
    float weight[CV_HAAR_FEATURE_MAX];
    float threshold, below, above;
  };
  struct Stage {
    int first, count;
    float threshold;
  };
  // One scale: the image resized by 1 / scale, its integral and squared
  // integral with rows `stride` entries apart (kept between searches), and
  // the features placed at that stride.
  struct Layer {
    float scale;
    cv::Size integral;  // the resized image's size plus one
    int step;           // between windows, in resized pixels
    cv::Mat sumBuffer, squareBuffer;
    cv::Mat sum, square;
    int stride = 0;
    std::vector<Stump> stumps;  // one per feature
    int normCorner[4];          // the window less its border
  };
  // Per window of a row: its normalisation factor, whether it has the
  // contrast to be evaluated, whether it passed the first stage.
  struct Row {
    std::vector<float> norm;
    std::vector<char> evaluated, passed;
  };
  // A band of window rows of one layer: the unit of parallel work.
  struct Band {
    int layer, y0, y1;
  };

  StumpCascade() = default;
  void prepare(const cv::Mat& image, Layer& layer) const;
  void place(Layer& layer, int stride) const;
  template <int kStep>
  void searchRow(const Layer& layer, int y, Row& row, std::vector<cv::Point>& hits) const;
  bool searchWindow(const Layer& layer, const int* window, float norm, int firstStage, int endStage) const;
  template <int kStep>
  int searchBlock(const Layer& layer, const int* window, const float* norm, int lanes, int firstStage,
                  int endStage) const;

  cv::Size window_;
  std::vector<Feature> features_;
  std::vector<Stage> stages_;
  std::vector<Layer> layers_;
};
