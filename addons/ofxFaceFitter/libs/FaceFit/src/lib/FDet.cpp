/*
 * Finds the largest face in a frame with a Haar cascade read from the model stream. Read takes the
 * search settings, then builds the cascade stage by stage and checks it. Detect shrinks and
 * equalises the frame, runs the cascade and scales the biggest hit back to frame pixels. That hit
 * is also kept in _box, with the hit count in _nfound. store_ holds the detections and is cleared
 * by every Detect.
 */
#include "FaceFit/FDet.h"

#include <cassert>
#include <cmath>
#include <string>
#include <opencv2/imgproc.hpp>

#include "FaceFit/IO.h"

using namespace FACEFIT;

FDet::~FDet() { Release(); }

// Either pointer may be null; each release call sets its pointer back to null, so Release may run
// again, as Read and the destructor both do.
void FDet::Release() {
  if (store_) cvReleaseMemStorage(&store_);
  if (_haar) cvReleaseHaarClassifierCascade(&_haar);
}

void FDet::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::FDET);
  _neighbours = IO::ReadCount(s, "minimum neighbours");
  _minsize = IO::ReadCount(s, "minimum face size", IO::kMaxDim);
  _scale = IO::ReadDouble(s, "image downscale factor");
  // Anything else would make the shrunk size meaningless.
  if (!(_scale > 0 && std::isfinite(_scale)))
    IO::Fail(__FILE__, __LINE__, "image downscale factor %g is not a positive number", _scale);
  // Detect converts the shrunk minimum size to int: it must fit.
  if (_minsize / _scale > IO::kMaxDim)
    IO::Fail(__FILE__, __LINE__, "image downscale factor %g makes the minimum face size %d larger than %d pixels",
             _scale, _minsize, IO::kMaxDim);
  _step = IO::ReadDouble(s, "scale step");
  // The cascade search rejects a step of 1 or less, but only at the first detection.
  if (!(_step > 1 && std::isfinite(_step)))
    IO::Fail(__FILE__, __LINE__, "scale step %g is not above 1", _step);

  // Every block is owned by _haar, and counted, as soon as it exists, so that a
  // read that stops half-way releases exactly what it allocated.
  Release();
  store_ = cvCreateMemStorage(0);
  const int stages = IO::ReadCount(s, "cascade stage count");
  const int width = IO::ReadCount(s, "cascade window width", IO::kMaxDim);
  const int height = IO::ReadCount(s, "cascade window height", IO::kMaxDim);
  _haar = cvCreateHaarClassifierCascade(stages, cvSize(width, height));
  // Per stage: links, threshold and classifier count. Per classifier: its nodes, each with a
  // threshold, two children, an alpha and CV_HAAR_FEATURE_MAX weighted rectangles, then one alpha
  // past the last node.
  for (int i = 0; i < stages; i++) {
    CvHaarStageClassifier& stage = _haar->stage_classifier[i];
    stage.parent = IO::ReadInt(s, "stage parent");
    stage.next = IO::ReadInt(s, "stage next");
    stage.child = IO::ReadInt(s, "stage child");
    stage.threshold = IO::ReadFloat(s, "stage threshold");
    cvAllocHaarStageClassifiers(&stage, IO::ReadCount(s, "stage classifier count"));
    for (int j = 0; j < stage.count; j++) {
      CvHaarClassifier& classifier = stage.classifier[j];
      cvAllocHaarClassifierNodes(&classifier, IO::ReadCount(s, "classifier node count"));
      for (int k = 0; k < classifier.count; k++) {
        classifier.threshold[k] = IO::ReadFloat(s, "node threshold");
        classifier.left[k] = IO::ReadInt(s, "node left");
        classifier.right[k] = IO::ReadInt(s, "node right");
        classifier.alpha[k] = IO::ReadFloat(s, "node alpha");
        CvHaarFeature& feature = classifier.haar_feature[k];
        feature.tilted = IO::ReadInt(s, "feature tilted flag");
        for (int r = 0; r < CV_HAAR_FEATURE_MAX; r++) {
          feature.rect[r].weight = IO::ReadFloat(s, "rectangle weight");
          feature.rect[r].r.x = IO::ReadInt(s, "rectangle x");
          feature.rect[r].r.y = IO::ReadInt(s, "rectangle y");
          feature.rect[r].r.width = IO::ReadInt(s, "rectangle width");
          feature.rect[r].r.height = IO::ReadInt(s, "rectangle height");
        }
      }
      classifier.alpha[classifier.count] = IO::ReadFloat(s, "final alpha");
    }
  }
  // Said now, with the file's name, rather than at the first detection.
  const std::string fault = cvHaarClassifierCascadeFault(_haar);
  if (!fault.empty()) IO::Fail(__FILE__, __LINE__, "Haar cascade: %s", fault.c_str());
}

cv::Rect FDet::Detect(cv::Mat im) {
  assert(im.type() == CV_8U);
  // The frame is shrunk by _scale, rounding to the nearest pixel: 640 x 480 at scale 2 becomes 320
  // x 240, and a minimum face of 60 becomes 30.
  const int w = lrint(im.cols / _scale), h = lrint(im.rows / _scale);
  // A frame that shrinks to nothing holds no face.
  if (w <= 0 || h <= 0) {
    _nfound = 0;
    return cv::Rect(0, 0, 0, 0);
  }
  small_.create(h, w, CV_8U);
  cv::resize(im, small_, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  // Histogram equalisation spreads the shrunk frame's grey levels before detection; clearing
  // store_ drops the previous call's hits.
  cv::equalizeHist(small_, small_);
  cvClearMemStorage(store_);
  IplImage small = cvIplImage(small_);
  const int m = (int)(_minsize / _scale);
  // A maximum size of 0 leaves the face size unbounded above.
  CvSeq* found = cvHaarDetectObjects(&small, _haar, store_, _step, _neighbours, 0, cvSize(m, m), cvSize(0, 0));
  _nfound = found->total;
  if (_nfound == 0) return cv::Rect(0, 0, 0, 0);
  // Keeps the largest area; on a tie the earlier hit wins.
  const CvRect* best = nullptr;
  for (int i = 0; i < _nfound; i++) {
    const CvRect* r = &((const CvAvgComp*)cvGetSeqElem(found, i))->rect;
    if (!best || r->width * r->height > best->width * best->height) best = r;
  }
  // Back to frame pixels by multiplying and truncating: a hit at (50, 40) of 100 x 100 with scale
  // 2 becomes (100, 80) of 200 x 200.
  _box = cv::Rect((int)(best->x * _scale), (int)(best->y * _scale), (int)(best->width * _scale),
                  (int)(best->height * _scale));
  return _box;
}
