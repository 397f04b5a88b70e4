/*
 * Point distribution model of a face. A 3D shape is the mean _M plus the basis _V times the local
 * parameters, stored as n x, then n y, then n z values. The global parameters are scale, pitch,
 * yaw, roll and x, y translation, which together give a scaled orthographic projection. Free
 * functions convert between Euler angles and rotations and align a 3D shape to a 2D one.
 * CalcShape2D maps parameters to image points, and CalcParams inverts that map. The Jacobian and
 * update methods serve an iterative fit. Read must run first, because it sizes the scratch
 * matrices that most methods overwrite.
 */
#include "FaceFit/PDM.h"

#include <algorithm>
#include <cmath>

#include "FaceFit/IO.h"

using namespace FACEFIT;

namespace {

// Generators of the small rotations about the model's x, y and z axes.
const double kGx[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
const double kGy[9] = {0, 0, 1, 0, 0, 0, -1, 0, 0};
const double kGz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 0};

// Wraps the constant array without copying; the const_cast only satisfies the Mat constructor, so
// the result must only be read.
cv::Mat generator(const double* g) { return cv::Mat(3, 3, CV_64F, const_cast<double*>(g)); }

// The bracketing fixes the order of the additions.
inline double dot3(const double* a, double x, double y, double z) { return (a[0] * x + a[1] * y) + a[2] * z; }

// Column sums divided by the row count (a reduction to the average multiplies
// by the reciprocal instead, which rounds differently).
cv::Mat columnMeans(const cv::Mat& A) {
  cv::Mat mean(1, A.cols, CV_64F, cv::Scalar(0));
  double* m = mean.ptr<double>(0);
  for (int i = 0; i < A.rows; i++) {
    const double* a = A.ptr<double>(i);
    for (int j = 0; j < A.cols; j++) m[j] += a[j];
  }
  for (int j = 0; j < A.cols; j++) m[j] /= A.rows;
  return mean;
}

}  // namespace

//=============================================================================
void AddOrthRow(cv::Mat& R) {
  // The third row becomes the cross product of the first two, which completes a right-handed
  // rotation when those rows are orthonormal. For example, rows (1, 0, 0) and (0, 1, 0) give (0,
  // 0, 1).
  assert((R.rows == 3) && (R.cols == 3));
  assert(R.type() == CV_64F);  // written as doubles
  double* r0 = R.ptr<double>(0);
  double* r1 = R.ptr<double>(1);
  double* r2 = R.ptr<double>(2);
  r2[0] = r0[1] * r1[2] - r0[2] * r1[1];
  r2[1] = r0[2] * r1[0] - r0[0] * r1[2];
  r2[2] = r0[0] * r1[1] - r0[1] * r1[0];
}

// Builds Rx(pitch) * Ry(yaw) * Rz(roll). With full false only the two rows used for projection are
// written.
void Euler2Rot(cv::Mat& R, double pitch, double yaw, double roll, bool full) {
  // create() keeps a double matrix of the right size; one of another element
  // type is replaced rather than overrun.
  R.create(full ? 3 : 2, 3, CV_64F);
  const double sa = std::sin(pitch), ca = std::cos(pitch);
  const double sb = std::sin(yaw), cb = std::cos(yaw);
  const double sc = std::sin(roll), cc = std::cos(roll);
  double* r0 = R.ptr<double>(0);
  double* r1 = R.ptr<double>(1);
  r0[0] = cb * cc;
  r0[1] = -cb * sc;
  r0[2] = sb;
  r1[0] = sa * sb * cc + ca * sc;
  r1[1] = ca * cc - sa * sb * sc;
  r1[2] = -sa * cb;
  if (full) AddOrthRow(R);
}

// Reads the angles back through the quaternion of R, in the same order Euler2Rot uses. The
// identity gives q0 = 1, the other quaternion terms 0, and all three angles 0.
void Rot2Euler(cv::Mat& R, double& pitch, double& yaw, double& roll) {
  assert((R.rows == 3) && (R.cols == 3));
  assert(R.type() == CV_64F);  // read as doubles
  const double q0 = 0.5 * std::sqrt(1 + R.at<double>(0, 0) + R.at<double>(1, 1) + R.at<double>(2, 2));
  const double q1 = (R.at<double>(2, 1) - R.at<double>(1, 2)) / (4 * q0);
  const double q2 = (R.at<double>(0, 2) - R.at<double>(2, 0)) / (4 * q0);
  const double q3 = (R.at<double>(1, 0) - R.at<double>(0, 1)) / (4 * q0);
  // Rounding can push the sine a few ulps past 1 near a quarter turn of yaw.
  yaw = std::asin(std::clamp(2 * (q0 * q2 + q1 * q3), -1.0, 1.0));
  // Together with the yaw above, these inverse the product built by Euler2Rot.
  pitch = std::atan2(2 * (q0 * q1 - q2 * q3), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
  roll = std::atan2(2 * (q0 * q3 - q1 * q2), q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3);
}

// Centres both point sets and solves for the 3x2 linear map M from centred 3D points to 2D points
// by least squares. It then takes the nearest scaled orthographic projection, converts its
// rotation to angles, and chooses the translation that sends the 3D centroid onto the 2D centroid.
void Align3Dto2DShapes(double& scale, double& pitch, double& yaw, double& roll, double& x, double& y,
                       cv::Mat& s2D, cv::Mat& s3D) {
  assert((s2D.cols == 1) && (s3D.rows == 3*(s2D.rows/2)) && (s3D.cols == 1));
  const int n = s2D.rows / 2;
  // One row per landmark: (x, y) and (X, Y, Z).
  cv::Mat A = s2D.rowRange(0, 2 * n).clone().reshape(1, 2).t();
  cv::Mat B = s3D.clone().reshape(1, 3).t();
  const cv::Mat t = columnMeans(A), c = columnMeans(B);
  A -= cv::repeat(t, n, 1);
  B -= cv::repeat(c, n, 1);

  // These are the normal equations. The Cholesky inverse needs B^T B to be positive definite, so
  // the centred 3D points must span all three axes.
  cv::Mat M = (B.t() * B).inv(cv::DECOMP_CHOLESKY) * B.t() * A;  // 3 x 2
  cv::Mat Mt = M.t();
  cv::SVD svd(Mt * M, cv::SVD::MODIFY_A);
  // Mt * M is symmetric, so replacing its two singular values with their inverse square roots
  // turns u diag(w) vt into (Mt M)^(-1/2). Multiplying by Mt then gives two orthonormal rows.
  for (int k = 0; k < 2; k++) svd.w.at<double>(k) = 1.0 / std::sqrt(svd.w.at<double>(k));
  cv::Mat R(3, 3, CV_64F);
  cv::Mat top = R.rowRange(0, 2);
  cv::Mat(svd.u * cv::Mat::diag(svd.w) * svd.vt * Mt).copyTo(top);

  // Summed in element order: Mat::dot's order depends on the CPU's vector width.
  double inner = 0;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) inner += top.at<double>(i, j) * Mt.at<double>(i, j);
  // Half the trace of top * M, which averages the scale along the two image axes.
  scale = 0.5 * inner;
  AddOrthRow(R);
  Rot2Euler(R, pitch, yaw, roll);
  // The angles come from the unscaled rotation; the scaled rows are needed for the translation.
  R *= scale;
  const double* cc = c.ptr<double>(0);
  // t minus the scaled projection of the 3D centroid c.
  x = t.at<double>(0) - dot3(R.ptr<double>(0), cc[0], cc[1], cc[2]);
  y = t.at<double>(1) - dot3(R.ptr<double>(1), cc[0], cc[1], cc[2]);
}

void MetricUpgrade(cv::Mat& R) {
  assert((R.rows == 3) && (R.cols == 3));
  // u * vt is the orthogonal matrix nearest R in the Frobenius norm; Z fixes its determinant at
  // +1.
  cv::SVD svd(R, cv::SVD::MODIFY_A);
  cv::Mat Z = cv::Mat::eye(3, 3, CV_64F);
  // A reflection flips the direction of the smallest singular value.
  Z.at<double>(2, 2) = cv::determinant(svd.u * svd.vt);
  cv::Mat(svd.u * Z * svd.vt).copyTo(R);
}

//=============================================================================
void PDM::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::PDM);
  IO::ReadMat(s, _V);
  IO::CheckMat(_V, -1, -1, CV_64F, "the PDM basis");
  IO::ReadMat(s, _E);
  IO::CheckMat(_E, 1, _V.cols, CV_64F, "the PDM eigenvalues");
  IO::ReadMat(s, _M);
  IO::CheckMat(_M, _V.rows, 1, CV_64F, "the PDM mean shape");
  // Every method splits the shape into three blocks of n, so the row count must divide by 3.
  if (_M.rows % 3 != 0) IO::Fail(__FILE__, __LINE__, "the PDM mean shape has %d rows, not 3 per landmark", _M.rows);

  // The scratch matrices allocated here are overwritten by CalcShape2D, CalcParams, the Jacobians
  // and the updates.
  const int n = nPoints();
  shape3D_.create(3 * n, 1, CV_64F);
  R_.create(3, 3, CV_64F);
  P_.create(2, 3, CV_64F);
  Px_.create(2, 3, CV_64F);
  Py_.create(2, 3, CV_64F);
  Pz_.create(2, 3, CV_64F);
  Ra_.create(3, 3, CV_64F);
  Rb_.create(3, 3, CV_64F);
  Rab_.create(3, 3, CV_64F);
}

// The mean shape at scale 1, with no rotation and no translation.
void PDM::Identity(cv::Mat& plocal, cv::Mat& pglobl) {
  plocal.create(_V.cols, 1, CV_64F);
  plocal.setTo(0);
  pglobl = (cv::Mat_<double>(6, 1) << 1, 0, 0, 0, 0, 0);
}

// Limits each mode to plus or minus c times the square root of its eigenvalue. For example,
// eigenvalue 4 and c = 3 give a limit of 6, so -7 becomes -6.
void PDM::Clamp(cv::Mat& p, double c) {
  assert((p.rows == _E.cols) && (p.cols == 1) && (p.type() == CV_64F));
  for (int k = 0; k < _E.cols; k++) {
    const double limit = c * std::sqrt(_E.at<double>(0, k));
    double& v = p.at<double>(k, 0);
    if (std::fabs(v) > limit) v = v > 0 ? limit : -limit;
  }
}

// s = _M + _V * plocal, computed row by row; s must already be 3n x 1.
void PDM::CalcShape3D(cv::Mat& s, cv::Mat& plocal) {
  assert((s.type() == CV_64F) && (plocal.type() == CV_64F));
  assert((s.rows == _M.rows) && (s.cols == 1));
  assert((plocal.rows == _E.cols) && (plocal.cols == 1));
  const int m = _V.cols;
  for (int r = 0; r < _M.rows; r++) {
    const double* v = _V.ptr<double>(r);
    double sum = 0;
    for (int j = 0; j < m; j++) sum += v[j] * plocal.at<double>(j, 0);
    s.at<double>(r, 0) = _M.at<double>(r, 0) + sum;
  }
}

// Each landmark is scale times the first two rows of the rotation applied to its model point, plus
// the translation. The rotation goes into R_ and the 3D shape into shape3D_.
void PDM::CalcShape2D(cv::Mat& s, cv::Mat& plocal, cv::Mat& pglobl) {
  assert((s.type() == CV_64F) && (plocal.type() == CV_64F) && (pglobl.type() == CV_64F));
  assert((plocal.rows == _E.cols) && (plocal.cols == 1));
  assert((pglobl.rows == 6) && (pglobl.cols == 1));
  const int n = nPoints();
  const double scale = pglobl.at<double>(0, 0), tx = pglobl.at<double>(4, 0), ty = pglobl.at<double>(5, 0);
  // Only rows 0 and 1 of R_ are read below.
  Euler2Rot(R_, pglobl.at<double>(1, 0), pglobl.at<double>(2, 0), pglobl.at<double>(3, 0), true);
  CalcShape3D(shape3D_, plocal);
  s.create(2 * n, 1, CV_64F);
  const double* r0 = R_.ptr<double>(0);
  const double* r1 = R_.ptr<double>(1);
  for (int i = 0; i < n; i++) {
    const double X = shape3D_.at<double>(i, 0), Y = shape3D_.at<double>(n + i, 0),
                 Z = shape3D_.at<double>(2 * n + i, 0);
    s.at<double>(i, 0) = scale * (r0[0] * X + r0[1] * Y + r0[2] * Z) + tx;
    s.at<double>(n + i, 0) = scale * (r1[0] * X + r1[1] * Y + r1[2] * Z) + ty;
  }
}

// Finds parameters whose 2D shape fits s, starting from zero local parameters. Each pass aligns
// the pose to the current model shape and takes each point's depth under that pose. It lifts the
// observed points back into the model frame with the transposed rotation, then projects them onto
// the basis. The loop stops once the local parameters move by less than 1e-5, or after 100 passes.
void PDM::CalcParams(cv::Mat& s, cv::Mat& plocal, cv::Mat& pglobl) {
  const int n = nPoints(), m = nModes();
  assert((s.type() == CV_64F) && (s.rows == 2 * n) && (s.cols == 1));
  pglobl.create(6, 1, CV_64F);
  plocal.create(m, 1, CV_64F);
  plocal.setTo(0);

  cv::Mat R(3, 3, CV_64F), z(n, 1, CV_64F), prev(m, 1, CV_64F);
  double scale = 0, pitch = 0, yaw = 0, roll = 0, tx = 0, ty = 0;
  // With no modes the shape never changes, and the second pass stops the loop.
  for (int pass = 0; pass < 100; pass++) {
    CalcShape3D(shape3D_, plocal);
    Align3Dto2DShapes(scale, pitch, yaw, roll, tx, ty, s, shape3D_);
    Euler2Rot(R, pitch, yaw, roll, true);
    const double* r2 = R.ptr<double>(2);
    for (int i = 0; i < n; i++)
      z.at<double>(i) = scale * dot3(r2, shape3D_.at<double>(i), shape3D_.at<double>(n + i),
                                     shape3D_.at<double>(2 * n + i));
    // Lift each observed point into the model frame, keeping its model depth.
    const double si = 1.0 / scale;
    double e[3];
    // e = -(1/scale) R^T (tx, ty, 0). This term removes the translation before the inverse
    // rotation and scale are applied.
    for (int j = 0; j < 3; j++) e[j] = -si * (R.at<double>(0, j) * tx + R.at<double>(1, j) * ty);
    // Because R is orthonormal, R^T undoes it. Each point becomes (1/scale) R^T ((x, y, d) - (tx,
    // ty, 0)).
    for (int i = 0; i < n; i++) {
      const double x = s.at<double>(i), y = s.at<double>(n + i), d = z.at<double>(i);
      for (int j = 0; j < 3; j++)
        shape3D_.at<double>(j * n + i) =
            si * (R.at<double>(0, j) * x + R.at<double>(1, j) * y + R.at<double>(2, j) * d) + e[j];
    }
    // The basis is taken as orthonormal: a plain projection, no least squares.
    for (int j = 0; j < m; j++) {
      double sum = 0;
      for (int r = 0; r < 3 * n; r++) sum += _V.at<double>(r, j) * (shape3D_.at<double>(r) - _M.at<double>(r));
      plocal.at<double>(j) = sum;
    }
    // prev only holds values after the first pass, so the first pass cannot be compared.
    if (pass > 0 && cv::norm(plocal, prev, cv::NORM_L2) < 1.0e-5) break;
    // Copying nothing would release prev, and norm refuses two sizes.
    if (m > 0) plocal.copyTo(prev);
  }
  // The pose stored here is the one aligned during the last pass.
  pglobl.at<double>(0) = scale;
  pglobl.at<double>(1) = pitch;
  pglobl.at<double>(2) = yaw;
  pglobl.at<double>(3) = roll;
  pglobl.at<double>(4) = tx;
  pglobl.at<double>(5) = ty;
}

//=============================================================================
void PDM::poseProjections(cv::Mat& plocal, cv::Mat& pglobl) {
  const double s = pglobl.at<double>(0, 0);
  CalcShape3D(shape3D_, plocal);
  Euler2Rot(R_, pglobl, true);
  P_.create(2, 3, CV_64F);
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++) P_.at<double>(r, c) = s * R_.at<double>(r, c);
  // The generator multiplies on the right, so the small rotation acts in the model frame.
  cv::gemm(P_, generator(kGx), 1, cv::noArray(), 0, Px_);
  cv::gemm(P_, generator(kGy), 1, cv::noArray(), 0, Py_);
  cv::gemm(P_, generator(kGz), 1, cv::noArray(), 0, Pz_);
}

// The columns are: scale (the unscaled projection R X), the three rotations, x and y translation,
// then the m modes, each being P times that mode's displacement of point i.
void PDM::fillJacob(cv::Mat& Jacob, int m) {
  const int n = nPoints();
  const double* R = R_.ptr<double>(0);
  const double* Px = Px_.ptr<double>(0);
  const double* Py = Py_.ptr<double>(0);
  const double* Pz = Pz_.ptr<double>(0);
  const double* P = P_.ptr<double>(0);
  for (int i = 0; i < n; i++) {
    const double X = shape3D_.at<double>(i, 0), Y = shape3D_.at<double>(n + i, 0),
                 Z = shape3D_.at<double>(2 * n + i, 0);
    // Row i holds the x derivatives (r = 0), row n + i the y ones (r = 1).
    for (int r = 0; r < 2; r++) {
      double* J = Jacob.ptr<double>(r * n + i);
      J[0] = dot3(R + 3 * r, X, Y, Z);
      J[1] = dot3(Px + 3 * r, X, Y, Z);
      J[2] = dot3(Py + 3 * r, X, Y, Z);
      J[3] = dot3(Pz + 3 * r, X, Y, Z);
      J[4] = r == 0 ? 1 : 0;
      J[5] = r == 0 ? 0 : 1;
    }
    // The rigid Jacobian passes m = 0 and stops after the six pose columns.
    if (m == 0) continue;
    const double* Vx = _V.ptr<double>(i);
    const double* Vy = _V.ptr<double>(n + i);
    const double* Vz = _V.ptr<double>(2 * n + i);
    double* Jx = Jacob.ptr<double>(i) + 6;
    double* Jy = Jacob.ptr<double>(n + i) + 6;
    for (int j = 0; j < m; j++) {
      Jx[j] = dot3(P, Vx[j], Vy[j], Vz[j]);
      Jy[j] = dot3(P + 3, Vx[j], Vy[j], Vz[j]);
    }
  }
}

// Jacob is taken by value, but a Mat copy shares its data, so the writes reach the caller's
// matrix.
void PDM::CalcRigidJacob(cv::Mat& plocal, cv::Mat& pglobl, cv::Mat Jacob) {
  const int n = nPoints(), m = nModes();
  assert((plocal.rows == m) && (plocal.cols == 1) && (pglobl.rows == 6) && (pglobl.cols == 1) &&
         (Jacob.rows == 2*n) && (Jacob.cols == 6));
  // Written and read as doubles: any other element type would be overrun.
  assert((Jacob.type() == CV_64F) && (pglobl.type() == CV_64F));
  poseProjections(plocal, pglobl);
  assert(R_.isContinuous() && Px_.isContinuous() && Py_.isContinuous() && Pz_.isContinuous());
  // Only the six pose columns are written.
  fillJacob(Jacob, 0);
}

// Fills all 6 + m columns, the full Jacobian of the 2D shape with respect to pose and modes.
void PDM::CalcJacob(cv::Mat& plocal, cv::Mat& pglobl, cv::Mat Jacob) {
  const int n = nPoints(), m = nModes();
  assert((plocal.rows == m) && (plocal.cols == 1) && (pglobl.rows == 6) && (pglobl.cols == 1) &&
         (Jacob.rows == 2*n) && (Jacob.cols == 6+m));
  assert((Jacob.type() == CV_64F) && (pglobl.type() == CV_64F));
  poseProjections(plocal, pglobl);
  assert(R_.isContinuous() && Px_.isContinuous() && Py_.isContinuous() && Pz_.isContinuous() &&
         P_.isContinuous());
  fillJacob(Jacob, m);
}

// dp holds scale, three small rotations, x and y translation, then the mode steps. The scale,
// translation and mode steps are added directly; the rotation step is composed with the current
// rotation.
void PDM::CalcReferenceUpdate(cv::Mat& dp, cv::Mat& plocal, cv::Mat& pglobl) {
  assert((dp.rows == 6+_V.cols) && (dp.cols == 1));
  // Everything below is written in place: check it all before the first write.
  assert((dp.type() == CV_64F) && (plocal.rows == _V.cols) && (plocal.cols == 1) &&
         (plocal.type() == CV_64F) && (pglobl.rows == 6) && (pglobl.cols == 1) && (pglobl.type() == CV_64F));
  // pglobl rows 1 to 3 are not added here; Rot2Euler rewrites them below.
  for (int j = 0; j < _V.cols; j++) plocal.at<double>(j, 0) += dp.at<double>(6 + j, 0);
  pglobl.at<double>(0, 0) += dp.at<double>(0, 0);
  pglobl.at<double>(4, 0) += dp.at<double>(4, 0);
  pglobl.at<double>(5, 0) += dp.at<double>(5, 0);

  Euler2Rot(Ra_, pglobl, true);
  const double wx = dp.at<double>(1, 0), wy = dp.at<double>(2, 0), wz = dp.at<double>(3, 0);
  // I + [w]x, the first-order rotation. For example, wz = 0.1 gives rows (1, -0.1, 0), (0.1, 1,
  // 0), (0, 0, 1).
  double step[9] = {1, -wz, wy, wz, 1, -wx, -wy, wx, 1};
  cv::Mat(3, 3, CV_64F, step).copyTo(Rb_);
  // Snaps the first-order matrix to the nearest true rotation before composing.
  MetricUpgrade(Rb_);
  // The step's rotation acts first, in the model frame.
  cv::gemm(Ra_, Rb_, 1, cv::noArray(), 0, Rab_);
  Rot2Euler(Rab_, pglobl);
}

// Applies the image-plane similarity [a -b; b a] with translation (tx, ty) to the pose. The
// in-plane angle joins the rotation, the scale grows by |(a, b)|, and the old translation is
// carried through the similarity.
void PDM::ApplySimT(double a, double b, double tx, double ty, cv::Mat& pglobl) {
  assert((pglobl.rows == 6) && (pglobl.cols == 1) && (pglobl.type()==CV_64F));
  const double angle = std::atan2(b, a), c = std::cos(angle), sn = std::sin(angle);
  const double x0 = pglobl.at<double>(4, 0), y0 = pglobl.at<double>(5, 0);
  Ra_.create(3, 3, CV_64F);
  Ra_.setTo(0);
  Ra_.at<double>(2, 2) = 1;
  Ra_.at<double>(0, 0) = c;
  Ra_.at<double>(0, 1) = -sn;
  Ra_.at<double>(1, 0) = sn;
  Ra_.at<double>(1, 1) = c;
  Euler2Rot(Rb_, pglobl, true);
  // The in-plane rotation acts last, in the image frame.
  cv::gemm(Ra_, Rb_, 1, cv::noArray(), 0, Rab_);
  // a / cos(atan2(b, a)) equals sqrt(a^2 + b^2). For example, a = 0.6 and b = 0.8 leave the scale
  // unchanged.
  pglobl.at<double>(0, 0) *= a / c;
  Rot2Euler(Rab_, pglobl);
  // The old translation (x0, y0) goes through the similarity, and then the new offset is added.
  pglobl.at<double>(4, 0) = a * x0 - b * y0 + tx;
  pglobl.at<double>(5, 0) = b * x0 + a * y0 + ty;
}
