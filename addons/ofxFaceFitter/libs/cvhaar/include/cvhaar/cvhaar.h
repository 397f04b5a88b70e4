// The Haar classifier cascade of OpenCV's C interface, which OpenCV 4 has
// dropped: the structures (in their original layout), their release, and the
// detection entry point. Evaluation is delegated to cv::CascadeClassifier, or
// for cascades of stumps to our own search, which finds the same windows.
#pragma once

#include <string>
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>

#define CV_HAAR_MAGIC_VAL 0x42500000
#define CV_TYPE_NAME_HAAR "opencv-haar-classifier"
#define CV_IS_HAAR_CLASSIFIER(haar) \
  ((haar) != NULL && (((const CvHaarClassifierCascade*)(haar))->flags & CV_MAGIC_MASK) == CV_HAAR_MAGIC_VAL)

#define CV_HAAR_FEATURE_MAX 3

#define CV_HAAR_DO_CANNY_PRUNING 1
#define CV_HAAR_SCALE_IMAGE 2
#define CV_HAAR_FIND_BIGGEST_OBJECT 4
#define CV_HAAR_DO_ROUGH_SEARCH 8

typedef struct CvHaarFeature {
  int tilted;
  struct {
    CvRect r;
    float weight;
  } rect[CV_HAAR_FEATURE_MAX];
} CvHaarFeature;

typedef struct CvHaarClassifier {
  int count;
  CvHaarFeature* haar_feature;
  float* threshold;
  int* left;
  int* right;
  float* alpha;
} CvHaarClassifier;

typedef struct CvHaarStageClassifier {
  int count;
  float threshold;
  CvHaarClassifier* classifier;
  int next;
  int child;
  int parent;
} CvHaarStageClassifier;

// Filled by the library on the first detection; opaque to its users.
typedef struct CvHidHaarClassifierCascade CvHidHaarClassifierCascade;

typedef struct CvHaarClassifierCascade {
  int flags;
  int count;
  CvSize orig_window_size;
  CvSize real_window_size;
  double scale;
  CvHaarStageClassifier* stage_classifier;
  CvHidHaarClassifierCascade* hid_cascade;
} CvHaarClassifierCascade;

typedef struct CvAvgComp {
  CvRect rect;
  int neighbors;
} CvAvgComp;

// Builders of the layout OpenCV's cascade loader allocated (not part of its
// public interface): every block comes from cvAlloc and is zero-filled, so a
// cascade whose filling stops half-way still releases cleanly.
//
// The header and its stage_count stages in one block; flags holds the magic
// value, count the stage count, stage_classifier points just past the header.
CvHaarClassifierCascade* cvCreateHaarClassifierCascade(int stage_count, CvSize orig_window_size);
// The stage's array of `count` classifiers; sets stage->count.
void cvAllocHaarStageClassifiers(CvHaarStageClassifier* stage, int count);
// One block holding, in order, the `count` features, thresholds, left and
// right indices and the count + 1 alphas; sets classifier->count and the five
// pointers into the block.
void cvAllocHaarClassifierNodes(CvHaarClassifier* classifier, int count);

// Why cvHaarDetectObjects would refuse the window, links, node indices or
// rectangles of a cascade ("" when they are sound): an empty window, a stage
// with a `next` stage, a child that names no node or leaf, a rectangle outside
// the window. A cascade without stages, a stage without classifiers or a
// classifier without nodes passes here and is refused by the detection.
std::string cvHaarClassifierCascadeFault(const CvHaarClassifierCascade* cascade);

// Frees a cascade laid out as above, including what the detection hangs on
// hid_cascade. Sets *cascade to NULL; a NULL cascade is ignored.
void cvReleaseHaarClassifierCascade(CvHaarClassifierCascade** cascade);

// Finds objects in an 8-bit image (OpenCV 2.3 interface): a sequence of
// CvAvgComp allocated in `storage`, each a box in image pixels with the number
// of raw detections grouped into it. min_neighbors, scale_factor, min_size and
// max_size ((0, 0): no limit) mean what they meant there; flags must be 0.
// Stage chains only: a cascade with a stage whose `next` is not -1 (a tree
// cascade) is refused. Boxes are listed by top, then left edge, then size.
// Broken cascades and arguments raise cv::Exception, as OpenCV did.
CvSeq* cvHaarDetectObjects(const CvArr* image, CvHaarClassifierCascade* cascade, CvMemStorage* storage,
                           double scale_factor, int min_neighbors, int flags, CvSize min_size, CvSize max_size);
