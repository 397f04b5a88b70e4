#include "cvhaar/cvhaar.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "StumpCascade.h"

// What a detection hangs on the cascade, built on first use: the cascade in
// OpenCV 4's form and, for a cascade of stumps, our faster search that finds
// the same windows.
struct CvHidHaarClassifierCascade {
  cv::CascadeClassifier classifier;
  std::unique_ptr<StumpCascade> stumps;  // null: OpenCV searches
};

namespace {

// How far apart two hits may lie and still be one object, as a fraction of
// their size: the value cv::CascadeClassifier groups with.
constexpr double kGroupEps = 0.2;

void* zeroAlloc(size_t size) {
  void* block = cvAlloc(size);
  memset(block, 0, size);
  return block;
}

[[noreturn]] void refuse(const std::string& what) {
  CV_Error(cv::Error::StsBadArg, "Invalid classifier cascade: " + what);
}

std::string where(int stage, int classifier, int node) {
  return "stage " + std::to_string(stage) + ", classifier " + std::to_string(classifier) + ", node " +
         std::to_string(node);
}

// OpenCV 4 reads node indices and rectangles without checking them, so they
// are checked here before they can send its evaluator outside its arrays.
std::string featureFault(const CvHaarFeature& f, CvSize win) {
  for (int k = 0; k < CV_HAAR_FEATURE_MAX; k++) {
    if (k > 0 && f.rect[k].weight == 0) continue;
    // Wide enough that no sum of file values overflows.
    const long long x = f.rect[k].r.x, y = f.rect[k].r.y, w = f.rect[k].r.width, h = f.rect[k].r.height;
    // A tilted rectangle is turned 45 degrees about (x, y): its corners are
    // (x, y), (x + w, y + w), (x - h, y + h) and (x + w - h, y + w + h).
    const bool inside = w >= 0 && h >= 0 && y >= 0 &&
                        (f.tilted ? x - h >= 0 && x + w <= win.width && y + w + h <= win.height
                                  : x >= 0 && x + w <= win.width && y + h <= win.height);
    if (!inside) return "rectangle " + std::to_string(k) + " lies outside the window";
  }
  return "";
}

// Node j of a classifier of n nodes: a left or right value v > 0 names the
// next node (always a later one, so that evaluation ends), v <= 0 the leaf
// whose value is alpha[-v].
bool namesNoNode(int v, int j, int n) { return v > 0 ? v <= j || v >= n : -(long long)v > n; }

// The first reason the detection refuses the cascade, "" when there is none.
// Without `empties` a cascade, stage or classifier that is merely empty passes.
std::string cascadeFault(const CvHaarClassifierCascade* c, bool empties) {
  if (empties && c->count <= 0) return "no stages";
  if (c->orig_window_size.width <= 0 || c->orig_window_size.height <= 0) return "empty window";
  for (int i = 0; i < c->count; i++) {
    const CvHaarStageClassifier& stage = c->stage_classifier[i];
    // Evaluated as OpenCV 2.x evaluates a cascade without `next` links: every
    // stage in index order, parent and child unused. Tree cascades take
    // branches OpenCV 4 cannot express.
    if (stage.next != -1) return "stage " + std::to_string(i) + " has a next stage: tree cascades are not supported";
    if (empties && stage.count <= 0) return "stage " + std::to_string(i) + " has no classifiers";
    for (int j = 0; j < stage.count; j++) {
      const CvHaarClassifier& cl = stage.classifier[j];
      if (empties && cl.count <= 0) return where(i, j, 0) + ": classifier has no nodes";
      for (int k = 0; k < cl.count; k++) {
        for (int child : {cl.left[k], cl.right[k]})
          if (namesNoNode(child, k, cl.count))
            return where(i, j, k) + ": child " + std::to_string(child) + " names no node or leaf";
        const std::string feature = featureFault(cl.haar_feature[k], c->orig_window_size);
        if (!feature.empty()) return where(i, j, k) + ": " + feature;
      }
    }
  }
  return "";
}

// The cascade in OpenCV 4's XML layout. The old layout maps onto it one to
// one: node j of a classifier becomes row j of internalNodes
// "left right featureIdx threshold" with left and right unchanged (both
// formats read v > 0 as a node index and v <= 0 as leaf -v), and the N + 1
// alphas become leafValues. Every node gets a feature of its own. Node and
// stage thresholds keep their scale: both versions compare them with the
// feature sum divided by the window's standard deviation and area.
std::string toXml(const CvHaarClassifierCascade* c) {
  cv::FileStorage fs(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  int maxWeak = 0;
  for (int i = 0; i < c->count; i++) maxWeak = std::max(maxWeak, c->stage_classifier[i].count);
  fs << "cascade" << "{";
  fs << "stageType" << "BOOST" << "featureType" << "HAAR";
  fs << "height" << c->orig_window_size.height << "width" << c->orig_window_size.width;
  fs << "stageParams" << "{" << "maxWeakCount" << maxWeak << "}";
  fs << "featureParams" << "{" << "maxCatCount" << 0 << "}";
  fs << "stageNum" << c->count;
  fs << "stages" << "[";
  int feature = 0;
  for (int i = 0; i < c->count; i++) {
    const CvHaarStageClassifier& stage = c->stage_classifier[i];
    fs << "{" << "maxWeakCount" << stage.count << "stageThreshold" << (double)stage.threshold;
    fs << "weakClassifiers" << "[";
    for (int j = 0; j < stage.count; j++) {
      const CvHaarClassifier& cl = stage.classifier[j];
      fs << "{" << "internalNodes" << "[:";
      if (cl.count == 1) {
        // A cascade of single-node classifiers is evaluated by OpenCV 4 as
        // stumps, leaf 0 below the threshold and leaf 1 above, whatever the
        // node's children say: write the leaves in that order.
        fs << 0 << -1 << feature++ << (double)cl.threshold[0];
        fs << "]" << "leafValues" << "[:" << (double)cl.alpha[-cl.left[0]] << (double)cl.alpha[-cl.right[0]];
      } else {
        for (int k = 0; k < cl.count; k++) fs << cl.left[k] << cl.right[k] << feature++ << (double)cl.threshold[k];
        fs << "]" << "leafValues" << "[:";
        for (int k = 0; k <= cl.count; k++) fs << (double)cl.alpha[k];
      }
      fs << "]" << "}";
    }
    fs << "]" << "}";
  }
  fs << "]";
  fs << "features" << "[";
  for (int i = 0; i < c->count; i++) {
    const CvHaarStageClassifier& stage = c->stage_classifier[i];
    for (int j = 0; j < stage.count; j++) {
      for (int k = 0; k < stage.classifier[j].count; k++) {
        const CvHaarFeature& f = stage.classifier[j].haar_feature[k];
        fs << "{" << "rects" << "[";
        // Unused rectangles (weight 0 after the first) are left out, as in
        // OpenCV's own files.
        for (int r = 0; r < CV_HAAR_FEATURE_MAX; r++) {
          if (r > 0 && f.rect[r].weight == 0) continue;
          const CvRect& b = f.rect[r].r;
          fs << "[:" << b.x << b.y << b.width << b.height << (double)f.rect[r].weight << "]";
        }
        fs << "]" << "tilted" << (f.tilted ? 1 : 0) << "}";
      }
    }
  }
  fs << "]";
  fs << "}";
  return fs.releaseAndGetString();
}

CvHidHaarClassifierCascade* convert(const CvHaarClassifierCascade* c) {
  const std::string fault = cascadeFault(c, true);
  if (!fault.empty()) refuse(fault);
  cv::FileStorage fs(toXml(c), cv::FileStorage::READ | cv::FileStorage::MEMORY);
  std::unique_ptr<CvHidHaarClassifierCascade> hid(new CvHidHaarClassifierCascade);
  if (!hid->classifier.read(fs["cascade"])) refuse("OpenCV does not accept the converted cascade");
  hid->stumps = StumpCascade::From(c);
  return hid.release();
}

}  // namespace

std::string cvHaarClassifierCascadeFault(const CvHaarClassifierCascade* cascade) {
  return cascadeFault(cascade, false);
}

CvHaarClassifierCascade* cvCreateHaarClassifierCascade(int stage_count, CvSize orig_window_size) {
  CV_Assert(stage_count >= 0);
  CvHaarClassifierCascade* c = (CvHaarClassifierCascade*)zeroAlloc(sizeof(CvHaarClassifierCascade) +
                                                                   stage_count * sizeof(CvHaarStageClassifier));
  c->flags = CV_HAAR_MAGIC_VAL;
  c->count = stage_count;
  c->orig_window_size = orig_window_size;
  c->stage_classifier = (CvHaarStageClassifier*)(c + 1);
  return c;
}

void cvAllocHaarStageClassifiers(CvHaarStageClassifier* stage, int count) {
  CV_Assert(count >= 0);
  stage->classifier = (CvHaarClassifier*)zeroAlloc(count * sizeof(CvHaarClassifier));
  stage->count = count;
}

void cvAllocHaarClassifierNodes(CvHaarClassifier* classifier, int count) {
  CV_Assert(count >= 0);
  classifier->haar_feature = (CvHaarFeature*)zeroAlloc(
      count * (sizeof(CvHaarFeature) + sizeof(float) + 2 * sizeof(int)) + (count + 1) * sizeof(float));
  classifier->threshold = (float*)(classifier->haar_feature + count);
  classifier->left = (int*)(classifier->threshold + count);
  classifier->right = classifier->left + count;
  classifier->alpha = (float*)(classifier->right + count);
  classifier->count = count;
}

void cvReleaseHaarClassifierCascade(CvHaarClassifierCascade** cascade) {
  if (!cascade || !*cascade) return;
  CvHaarClassifierCascade* c = *cascade;
  for (int i = 0; i < c->count; i++) {
    CvHaarStageClassifier& stage = c->stage_classifier[i];
    for (int j = 0; j < stage.count; j++) cvFree(&stage.classifier[j].haar_feature);
    cvFree(&stage.classifier);
  }
  delete c->hid_cascade;
  cvFree(cascade);
}

CvSeq* cvHaarDetectObjects(const CvArr* image, CvHaarClassifierCascade* cascade, CvMemStorage* storage,
                           double scale_factor, int min_neighbors, int flags, CvSize min_size, CvSize max_size) {
  if (!CV_IS_HAAR_CLASSIFIER(cascade))
    CV_Error(cascade ? cv::Error::StsBadArg : cv::Error::StsNullPtr, "Invalid classifier cascade");
  if (!storage) CV_Error(cv::Error::StsNullPtr, "Null storage pointer");
  // OpenCV 4 ignores the flags for its cascade format; a caller asking for
  // pruning or a single biggest object would silently get neither.
  if (flags != 0) CV_Error(cv::Error::StsNotImplemented, "cvHaarDetectObjects supports flags 0 only");
  if (!cascade->hid_cascade) cascade->hid_cascade = convert(cascade);

  std::vector<cv::Rect> boxes;
  std::vector<int> neighbours;
  const cv::Mat m = cv::cvarrToMat(image);
  CvHidHaarClassifierCascade& hid = *cascade->hid_cascade;
  if (hid.stumps && m.type() == CV_8UC1 && scale_factor > 1) {
    hid.stumps->search(m, scale_factor, min_size, max_size, boxes);
    // Grouped first, then cut to the image, as OpenCV does.
    cv::groupRectangles(boxes, neighbours, min_neighbors, kGroupEps);
    for (cv::Rect& b : boxes) b &= cv::Rect(cv::Point(), m.size());
  } else {
    hid.classifier.detectMultiScale(m, boxes, neighbours, scale_factor, min_neighbors, 0, min_size, max_size);
  }
  // OpenCV collects the windows from parallel workers, so its order changes
  // from run to run; a fixed order makes "the first of equals" reproducible.
  std::vector<CvAvgComp> found(boxes.size());
  for (size_t i = 0; i < boxes.size(); i++) found[i] = {cvRect(boxes[i]), neighbours[i]};
  std::sort(found.begin(), found.end(), [](const CvAvgComp& a, const CvAvgComp& b) {
    return std::tie(a.rect.y, a.rect.x, a.rect.width, a.rect.height, a.neighbors) <
           std::tie(b.rect.y, b.rect.x, b.rect.width, b.rect.height, b.neighbors);
  });
  CvSeq* seq = cvCreateSeq(0, sizeof(CvSeq), sizeof(CvAvgComp), storage);
  for (const CvAvgComp& comp : found) cvSeqPush(seq, &comp);
  return seq;
}
