/*
 * Fills every part of a ModelSet in memory from a few sizes: the point distribution model's mean
 * and modes, the reference shape, fan triangles and outline connections, per-view patch experts
 * and failure checks, and a two-stage Haar cascade. Each view's failure-check warp is made from
 * the reference shape and the triangles, so both are set before the view loop. The shape
 * directions come from a seeded generator, so the model is identical on every run.
 */
#include "SmallModel.h"

#include <cassert>
#include <cmath>
#include <vector>

namespace testsupport {

namespace {

// m random modes orthogonal to translation, scaling and rotation of `mean`.
cv::Mat shapeModes(const cv::Mat& mean, int m) {
  // A fixed seed draws the same directions on every run; ShapeModes turns them into the mode
  // matrix.
  cv::RNG rng(12345);
  std::vector<cv::Mat> directions;
  for (int j = 0; j < m; j++) {
    cv::Mat v(mean.rows, 1, CV_64F);
    rng.fill(v, cv::RNG::UNIFORM, -1.0, 1.0);
    directions.push_back(v);
  }
  return modelwriter::ShapeModes(mean, directions);
}

// A peak at the centre of a `size` template, its height depending on `gain`.
cv::Mat peakTemplate(cv::Size size, double gain) {
  cv::Mat W(size, CV_32F);
  const double cx = 0.5 * (size.width - 1), cy = 0.5 * (size.height - 1);
  // Sigma grows with the smaller side. A 5 x 5 template has sigma 1.75, so its corners, at squared
  // distance 8 from the centre, keep gain times exp(-8 / 6.125), about 0.27 of the gain.
  const double sigma = 0.25 * std::min(size.width, size.height) + 0.5;
  for (int r = 0; r < size.height; r++)
    for (int c = 0; c < size.width; c++)
      W.at<float>(r, c) = (float)(gain * std::exp(-((c - cx) * (c - cx) + (r - cy) * (r - cy)) / (2 * sigma * sigma)));
  return W;
}

// rects[0] weighs the whole window -1 and rects[1] weighs `part` 2, so the feature is twice the
// part's sum minus the window's sum.
modelwriter::HaarNode stump(float threshold, int left, int right, float alpha, cv::Rect whole, cv::Rect part) {
  modelwriter::HaarNode node;
  node.threshold = threshold;
  node.left = left;
  node.right = right;
  node.alpha = alpha;
  node.rects[0] = {-1.0f, whole.x, whole.y, whole.width, whole.height};
  node.rects[1] = {2.0f, part.x, part.y, part.width, part.height};
  return node;
}

modelwriter::HaarCascade smallCascade() {
  const cv::Rect window(0, 0, 20, 20);
  modelwriter::HaarCascade cascade;
  cascade.width = window.width;
  cascade.height = window.height;

  // Stage 0: one stump (leaves: left alpha 0, right alpha 1).
  modelwriter::HaarStage first;
  first.threshold = -0.25f;
  modelwriter::HaarClassifier halves;
  halves.nodes = {stump(0.0125f, 0, -1, -0.75f, window, cv::Rect(0, 0, 10, 20))};
  halves.finalAlpha = 0.875f;
  first.classifiers = {halves};

  // Stage 1: a stump and a two-node tree (node 0 goes left to node 1).
  modelwriter::HaarStage second;
  second.parent = 0;
  second.threshold = 0.5f;
  modelwriter::HaarClassifier top;
  top.nodes = {stump(-0.03125f, 0, -1, 0.625f, window, cv::Rect(0, 0, 20, 10))};
  top.finalAlpha = -0.5f;
  modelwriter::HaarClassifier tree;
  tree.nodes = {stump(0.0625f, 1, 0, 0.375f, window, cv::Rect(5, 5, 10, 10)),
                stump(-0.015625f, -1, -2, -0.25f, window, cv::Rect(0, 10, 20, 10))};
  tree.finalAlpha = 1.125f;
  second.classifiers = {top, tree};

  cascade.stages = {first, second};
  return cascade;
}

}  // namespace

SmallModel::SmallModel(int n_, int m_, int views_, int patches, cv::Size support) : n(n_), m(m_), views(views_) {
  assert(n >= 4 && "fewer than four landmarks are planar");
  // The 3n coordinates, less 7 for translation, scale and rotation, bound the number of modes: the
  // default n = 6 allows up to 11.
  assert(m >= 0 && 3 * n >= 7 + m && "more modes than non-rigid directions");
  assert(views >= 1 && patches >= 1 && support.width >= 1 && support.height >= 1);

  FACEFIT::PDM& pdm = clm._shapeModel;
  // The mean stacks all x, then all y, then all z, each n entries long.
  pdm._M.create(3 * n, 1, CV_64F);
  for (int i = 0; i < n; i++) {
    // Angles start at -pi/2 and step by 2 pi / n. For n = 6, landmark 0 is at (0, -12) and
    // landmark 3 at (0, 12), both with z = -3.
    const double a = 2 * M_PI * i / n - M_PI / 2;
    pdm._M.at<double>(i) = 10 * std::cos(a);
    pdm._M.at<double>(i + n) = 12 * std::sin(a);
    pdm._M.at<double>(i + 2 * n) = 3 * std::cos(2 * a);
  }
  pdm._V = shapeModes(pdm._M, m);
  pdm._E.create(1, m, CV_64F);
  // The entries fall as 9 / (j + 1): 9, then 4.5 for the default two modes.
  for (int j = 0; j < m; j++) pdm._E.at<double>(j) = 9.0 / (j + 1);

  // The first 2n rows are x then y; clone() detaches the reference shape from pdm._M, and the
  // model gets a separate copy.
  rshape = pdm._M.rowRange(0, 2 * n).clone();
  clm._refShape = rshape.clone();

  // A fan from landmark 0: for n = 6 the triangles are (0,1,2), (0,2,3), (0,3,4) and (0,4,5).
  triangles.create(n - 2, 3, CV_32S);
  for (int t = 0; t < n - 2; t++) {
    triangles.at<int>(t, 0) = 0;
    triangles.at<int>(t, 1) = t + 1;
    triangles.at<int>(t, 2) = t + 2;
  }
  // Column k links landmark k to k + 1; the outline is open, with no link from n - 1 back to 0.
  connections.create(2, n - 1, CV_32S);
  for (int k = 0; k < n - 1; k++) {
    connections.at<int>(0, k) = k;
    connections.at<int>(1, k) = k + 1;
  }

  clm._viewCentres.resize(views);
  clm._visibility.resize(views);
  clm._experts.resize(views);
  checkers._fcheck.resize(views);
  for (int v = 0; v < views; v++) {
    // The second entry spreads evenly around 0 in steps of 0.5: three views give -0.5, 0 and 0.5.
    clm._viewCentres[v] = (cv::Mat_<double>(3, 1) << 0.0, 0.5 * (v - 0.5 * (views - 1)), 0.0);
    clm._visibility[v] = cv::Mat::ones(n, 1, CV_32S);
    if (v > 0) clm._visibility[v].at<int>(n - 1) = 0;

    clm._experts[v].resize(n);
    for (int i = 0; i < n; i++) {
      FACEFIT::MPatch& expert = clm._experts[v][i];
      expert._w = support.width;
      expert._h = support.height;
      expert._patches.resize(patches);
      for (int p = 0; p < patches; p++) {
        FACEFIT::Patch& patch = expert._patches[p];
        // Types cycle 0, 1, 2 and slopes grow by 0.25 per patch. Offsets depend on landmark and
        // view, and gains on landmark and patch, so no two experts are alike.
        patch._type = p % 3;
        patch._slope = 1.5 + 0.25 * p;
        patch._offset = -0.75 + 0.01 * i + 0.001 * v;
        patch._W = peakTemplate(support, 1.0 + 0.05 * i + 0.5 * p);
      }
    }

    FACEFIT::FCheck& check = checkers._fcheck[v];
    // Needs _refShape and triangles already set; the warp's pixel count sizes the weights below.
    modelwriter::MakePAW(clm._refShape, triangles, check._paw);
    check._bias = 0.25 - 0.125 * v;
    check._weights.create(check._paw._pixelCount, 1, CV_64F);
    // Weights cycle between -5/64 and 5/64. For view 0, k = 0, 1, 2 give (0 - 5), (7 - 5) and (14
    // mod 11 - 5), which is -5/64, 2/64 and -2/64.
    for (int k = 0; k < check._paw._pixelCount; k++) check._weights.at<double>(k) = ((k * 7 + v) % 11 - 5) / 64.0;
  }

  detector.cascade = smallCascade();
  placement[0] = 0.03;
  placement[3] = 0.05;
}

}  // namespace testsupport
