// Constrained local model: moves the shape model onto the face in a grey frame
// by regularised mean-shift over the patch experts' response maps.
#pragma once

#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/PDM.h"
#include "FaceFit/Patch.h"

namespace FACEFIT {

// 2D similarity (a, b, tx, ty): (x, y) -> (a x - b y + tx, b x + a y + ty).
// The least-squares similarity from src onto dst, 2D shapes (2n x 1 double)
// of one size; all zeros when its normal equations cannot be factorised.
void CalcSimT(cv::Mat& src, cv::Mat& dst, double& a, double& b, double& tx, double& ty);
// The inverse of (a1, b1, tx1, ty1); a zero (a1, b1) gives all zeros.
void invSimT(double a1, double b1, double tx1, double ty1, double& a2, double& b2, double& tx2,
             double& ty2);
// Maps every landmark of s (2n x 1 double) in place.
void SimT(cv::Mat& s, double a, double b, double tx, double ty);
// C := Aᵀ B for 64-bit A (k x m) and B (k x p); C is made m x p (a view of
// the right size is written in place). Each entry is summed over the k rows in
// their order, as the reference BLAS sums it, so results do not depend on
// which BLAS is installed, and sizes of a few dozen cost no call overhead.
void MulTransposed(const cv::Mat& A, const cv::Mat& B, cv::Mat& C);

// Shapes and parameters have the PDM's layouts. The model members are fixed
// once Read has run; plocal and pglobl carry the face from one fit to the
// next; every fit overwrites the work matrices (the members ending in _), so
// a CLM is used by one thread at a time.
class CLM {
 public:
  static constexpr int kMaxViews = 256;  // bound on the view count when reading

  PDM _shapeModel;
  cv::Mat plocal;  // m x 1 local shape parameters
  cv::Mat pglobl;  // 6 x 1 pose: scale, pitch, yaw, roll, tx, ty
  cv::Mat _refShape;
  std::vector<cv::Mat> _viewCentres;
  std::vector<cv::Mat> _visibility;
  std::vector<std::vector<MPatch> > _experts;

  int nViews() const { return (int)_experts.size(); }
  // The view whose centre (pitch, yaw, roll) lies nearest to pglobl's angles,
  // the lowest among equals; 0 with fewer than two views. Changes nothing.
  int GetViewIdx();

  // Reads a CLM record (its tag first when readType): the view count (at least
  // 1), the shape model, the reference shape, then every view's centre, every
  // view's visibility and every view's experts; allocates the work matrices.
  // A broken record ends the process.
  void Read(std::istream& s, bool readType = true);
  // Moves plocal and pglobl onto the face in im (8-bit grey; the pose in its
  // pixels before and after), once per entry w of windowSizes in order: w x w
  // search windows in reference units, then a pose pass and a full pass of at
  // most iterations steps, each ending once the shape moves less than tolerance
  // (reference units), weights clamped to clamp standard deviations. Only
  // the responses of the widest windows (11 and up) go to OpenCV's pool; the
  // rest runs on the calling thread.
  void Fit(cv::Mat im, std::vector<int>& windowSizes, int iterations, double clamp, double tolerance);
  // One pass of Fit for window size windowSize: pglobl places the face in the
  // reference frame, respMaps_ hold the view's maps sampled at baseShape_;
  // poseOnly moves the pose alone. Takes tolerance before clamp, unlike Fit.
  void Optimize(int view, int windowSize, int iterations, double tolerance, double clamp, bool poseOnly);

  cv::Mat curShape_, baseShape_, prevShape_, meanShift_;
  cv::Mat step_, rhs_, jacob_, hessian_;
  std::vector<cv::Mat> respMaps_, respStore_, winStore_;

 private:
  // False only for a landmark marked 0 in a visibility list of n entries.
  bool visible(int view, int i) const;
  // Landmark j's w x w response map in respMaps_[j], from the window of im
  // (8-bit grey) around its point of curShape_, turned by the similarity
  // (a, b). Touches only landmark j's buffers and expert, so landmarks can
  // run side by side.
  void Respond(const cv::Mat& im, int view, int j, int w, double a, double b);
  // Landmark i's entries of meanShift_: the shift from its point of curShape_
  // to the mean of its response map under a Gaussian kernel of variance rho
  // centred there (c the map's centre), or 0 with rows i and n + i of J zeroed
  // for an invisible landmark or one whose kernel weights all vanish.
  void MeanShift(int view, int i, int windowSize, double rho, double c, cv::Mat& J);
};

}  // namespace FACEFIT
