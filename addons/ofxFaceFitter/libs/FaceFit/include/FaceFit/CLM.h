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
void CalcSimT(cv::Mat& src, cv::Mat& dst, double& a, double& b, double& tx, double& ty);
void invSimT(double a1, double b1, double tx1, double ty1, double& a2, double& b2, double& tx2,
             double& ty2);
void SimT(cv::Mat& s, double a, double b, double tx, double ty);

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
  int GetViewIdx();

  void Read(std::istream& s, bool readType = true);
  void Fit(cv::Mat im, std::vector<int>& windowSizes, int iterations, double clamp, double tolerance);
  void Optimize(int view, int windowSize, int iterations, double tolerance, double clamp, bool poseOnly);

  cv::Mat curShape_, baseShape_, prevShape_, meanShift_;
  cv::Mat step_, rhs_, jacob_, hessian_;
  std::vector<cv::Mat> respMaps_, respStore_, winStore_;

 private:
  // False only for a landmark marked 0 in a visibility list of n entries.
  bool visible(int view, int i) const;
};

}  // namespace FACEFIT
