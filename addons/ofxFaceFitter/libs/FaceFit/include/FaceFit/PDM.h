// 3D point distribution model: mean shape, deformation basis and the
// weak-perspective pose that places the deformed shape in the image.
#pragma once

#include <cassert>
#include <istream>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

// Shapes and parameters are double (CV_64F) columns: a 3D shape is 3n x 1
// (every x, then every y, then every z; model units, no pose), a 2D shape
// 2n x 1 (every x, then every y; pixels of the grey frame), plocal m x 1 (one
// weight per mode) and pglobl 6 x 1: scale (pixels per model unit), pitch, yaw
// and roll (radians; R = Rx(pitch) Ry(yaw) Rz(roll)), then the image x and y of
// the model origin. A model point X lands at scale * (rows 0 and 1 of R) X + (x, y).
// Arguments are checked by assertions. Most operations write the work
// matrices, so a PDM is used by one thread at a time.
class PDM {
 public:
  cv::Mat _V;  // 3n x m deformation basis, one mode per column
  cv::Mat _E;  // 1 x m eigenvalue (variance) of each mode
  cv::Mat _M;  // 3n x 1 mean shape: all x, then all y, then all z

  // Work, allocated by Read; no operation relies on what an earlier call left.
  cv::Mat shape3D_, R_, P_, Px_, Py_, Pz_, Ra_, Rb_, Rab_;

  int nPoints() const { return _M.rows / 3; }
  int nModes() const { return _V.cols; }

  // Reads a PDM record (its tag first when readType) into _V, _E and _M and
  // allocates the work matrices; a broken record ends the process.
  void Read(std::istream& s, bool readType = true);

  // plocal := m x 1 zeros; pglobl := a new 6 x 1 (1, 0, 0, 0, 0, 0).
  void Identity(cv::Mat& plocal, cv::Mat& pglobl);
  // Limits each weight of p (m x 1, in place) to c * sqrt(_E[k]) either way;
  // one at the limit, or not a number, stays.
  void Clamp(cv::Mat& p, double c);
  // s := _M + _V * plocal; s must already be a 3n x 1 double, plocal is m x 1.
  void CalcShape3D(cv::Mat& s, cv::Mat& plocal);
  // s (any double matrix) := the 2D shape of plocal and pglobl, as 2n x 1, in
  // place when it already is. Leaves the 3D shape in shape3D_ and R in R_.
  void CalcShape2D(cv::Mat& s, cv::Mat& plocal, cv::Mat& pglobl);
  // plocal and pglobl (created as needed; their old values unused) that
  // reproduce the 2D shape s (2n x 1, read only): at most 100 passes of pose
  // alignment and projection onto the modes, unclamped. Leaves in shape3D_ the
  // last observation lifted into the model frame.
  void CalcParams(cv::Mat& s, cv::Mat& plocal, cv::Mat& pglobl);

  // Jacob (2n x 6 double, may be a view of a wider matrix, whose other columns
  // stay) := the derivatives of the 2D shape at plocal and pglobl, row i for
  // landmark i's x and row n + i for its y, by a step of the scale, of small
  // rotations about the model's x, y and z axes (acting before R), and of the
  // x and y translation. Leaves shape3D_, R_, P_ (scale * rows 0 and 1 of R),
  // Px_, Py_ and Pz_ of these parameters.
  void CalcRigidJacob(cv::Mat& plocal, cv::Mat& pglobl, cv::Mat Jacob);
  // As CalcRigidJacob, with one more column per mode: Jacob is 2n x (6 + m).
  void CalcJacob(cv::Mat& plocal, cv::Mat& pglobl, cv::Mat Jacob);
  // Adds the step dp ((6 + m) x 1 double, in the Jacobian's column order) to
  // plocal and pglobl in place: the rotation step composed on the right of R,
  // the rest by addition. Checks all three before writing; leaves Ra_, Rb_, Rab_.
  void CalcReferenceUpdate(cv::Mat& dp, cv::Mat& plocal, cv::Mat& pglobl);
  // Composes the 2D similarity (x, y) -> (a x - b y + tx, b x + a y + ty) into
  // pglobl (in place): for a != 0 the 2D shape afterwards is the old one mapped
  // by it. plocal takes no part; leaves Ra_, Rb_ and Rab_.
  void ApplySimT(double a, double b, double tx, double ty, cv::Mat& pglobl);

 private:
  // shape3D_, R_, P_ and its three rotational products at the given parameters.
  void poseProjections(cv::Mat& plocal, cv::Mat& pglobl);
  // Pose columns of every row of Jacob, then m local columns.
  void fillJacob(cv::Mat& Jacob, int m);
};

}  // namespace FACEFIT

// Row 2 of R (3 x 3 double) := row 0 x row 1.
void AddOrthRow(cv::Mat& R);
// R := Rx(pitch) Ry(yaw) Rz(roll), angles in radians: 3 x 3 double, or with
// full false its rows 0 and 1 as 2 x 3; in place when R already is a double
// matrix of that size.
void Euler2Rot(cv::Mat& R, double pitch, double yaw, double roll, bool full = true);
// The angles of the rotation R (3 x 3 double), the yaw in [-pi/2, pi/2]; a half
// turn (trace -1) gives angles that are not finite.
void Rot2Euler(cv::Mat& R, double& pitch, double& yaw, double& roll);
// The weak-perspective pose, in pglobl's order, fitted in closed form to map the
// 3D shape s3D (3n x 1) onto the 2D shape s2D (2n x 1); both stay as they were.
// A planar s3D or a collapsed s2D is not detected.
void Align3Dto2DShapes(double& scale, double& pitch, double& yaw, double& roll, double& x, double& y,
                       cv::Mat& s2D, cv::Mat& s3D);
// R (3 x 3 double) := the nearest proper rotation.
void MetricUpgrade(cv::Mat& R);

// The pose-vector forms: the angles are elements 1 to 3 of p (6 x 1 double),
// the other elements stay.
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
