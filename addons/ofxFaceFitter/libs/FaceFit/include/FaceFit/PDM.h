// 3D point distribution model: mean shape, deformation basis and the
// weak-perspective pose that places the deformed shape in the image.
#pragma once

#include <cassert>
#include <istream>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

class PDM {
 public:
  cv::Mat _V;  // 3n x m deformation basis, one mode per column
  cv::Mat _E;  // 1 x m eigenvalue (variance) of each mode
  cv::Mat _M;  // 3n x 1 mean shape: all x, then all y, then all z

  cv::Mat shape3D_, R_, P_, Px_, Py_, Pz_, Ra_, Rb_, Rab_;

  int nPoints() const { return _M.rows / 3; }
  int nModes() const { return _V.cols; }

  void Read(std::istream& s, bool readType = true);

  void Identity(cv::Mat& plocal, cv::Mat& pglobl);
  void Clamp(cv::Mat& p, double c);
  void CalcShape3D(cv::Mat& s, cv::Mat& plocal);
  void CalcShape2D(cv::Mat& s, cv::Mat& plocal, cv::Mat& pglobl);
  void CalcParams(cv::Mat& s, cv::Mat& plocal, cv::Mat& pglobl);

  void CalcRigidJacob(cv::Mat& plocal, cv::Mat& pglobl, cv::Mat Jacob);
  void CalcJacob(cv::Mat& plocal, cv::Mat& pglobl, cv::Mat Jacob);
  void CalcReferenceUpdate(cv::Mat& dp, cv::Mat& plocal, cv::Mat& pglobl);
  void ApplySimT(double a, double b, double tx, double ty, cv::Mat& pglobl);

 private:
  // shape3D_, R_, P_ and its three rotational products at the given parameters.
  void poseProjections(cv::Mat& plocal, cv::Mat& pglobl);
  // Pose columns of every row of Jacob, then m local columns.
  void fillJacob(cv::Mat& Jacob, int m);
};

}  // namespace FACEFIT

void AddOrthRow(cv::Mat& R);
void Euler2Rot(cv::Mat& R, double pitch, double yaw, double roll, bool full = true);
void Rot2Euler(cv::Mat& R, double& pitch, double& yaw, double& roll);
void Align3Dto2DShapes(double& scale, double& pitch, double& yaw, double& roll, double& x, double& y,
                       cv::Mat& s2D, cv::Mat& s3D);
void MetricUpgrade(cv::Mat& R);

// The angles are read and written as doubles.
inline void Euler2Rot(cv::Mat& R, cv::Mat& p, bool full = true) {
  assert((p.rows == 6) && (p.cols == 1));
  assert(p.type() == CV_64F);
  Euler2Rot(R, p.at<double>(1, 0), p.at<double>(2, 0), p.at<double>(3, 0), full);
}
inline void Rot2Euler(cv::Mat& R, cv::Mat& p) {
  assert((p.rows == 6) && (p.cols == 1));
  assert(p.type() == CV_64F);
  Rot2Euler(R, p.at<double>(1, 0), p.at<double>(2, 0), p.at<double>(3, 0));
}
