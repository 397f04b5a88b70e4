// The Haar classifier cascade of OpenCV's C interface, which OpenCV 4 has
// dropped: the structures (in their original layout), their release, and the
// detection entry point. Evaluation is delegated to cv::CascadeClassifier.
#pragma once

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

// Frees a cascade laid out as OpenCV allocates it: the header and its stages in
// one block, one block per stage's classifier array, and one block per
// classifier starting at its features. Sets *cascade to NULL.
void cvReleaseHaarClassifierCascade(CvHaarClassifierCascade** cascade);
