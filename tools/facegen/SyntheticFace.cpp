#include "SyntheticFace.h"

#include "ModelFitting.h"

#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace facegen {

namespace {

constexpr int n = SyntheticFace::n;

// Openness of the eyes and the mouth in the mean shape. Neither is closed, so
// that no two landmarks of the mean coincide and its triangles have area.
constexpr double kMeanEye = 0.8, kMeanMouth = 0.3;

// The face's forehead arc, above the jaw's two ends: model points that move
// rigidly with the pose and close the skin region.
constexpr int kForehead = 15;

// Colours, RGB.
const cv::Scalar kSkin(228, 186, 160), kShade(196, 148, 124), kBrow(72, 46, 32), kEye(36, 26, 28), kNostril(88, 44, 40),
    kLip(168, 72, 76), kMouth(44, 12, 18);

struct Point3 {
  double x, y, z;
};

// The 66 landmarks with the eyes open by `eye` and the mouth by `mouth`,
// before centring: x to the right, y down, z away from the viewer, so the
// nose points to negative z. The face is 100 units wide.
std::vector<Point3> landmarks(double leftEye, double rightEye, double mouth) {
  std::vector<Point3> p(n);
  for (int i = 0; i <= 16; i++) {
    const double phi = M_PI * i / 16, s = std::sin(phi);
    p[i] = {-50 * std::cos(phi), -5 + 63 * s, 35 - 25 * s};
  }
  // The chin drops with the mouth.
  const double chin[5] = {2, 4, 5, 4, 2};
  for (int k = 0; k < 5; k++) p[6 + k].y += chin[k] * mouth;

  for (int k = 0; k < 5; k++) {
    const double y = -27 - 6 * std::sin(M_PI * k / 4);
    const double xl = -40 + 7.5 * k;
    p[17 + k] = {xl, y, -8 + 0.2 * std::fabs(xl)};
    p[26 - k] = {-xl, y, -8 + 0.2 * std::fabs(xl)};
  }

  p[27] = {0, -17, -8};
  p[28] = {0, -7, -14};
  p[29] = {0, 3, -20};
  p[30] = {0, 13, -26};
  p[31] = {-12, 20, -8};
  p[32] = {-6, 22, -14};
  p[33] = {0, 23, -17};
  p[34] = {6, 22, -14};
  p[35] = {12, 20, -8};

  // Eyes: outer corner, two upper lid points, inner corner, two lower lid
  // points, going round; the right eye mirrors the left.
  const double eyeY = -14;
  auto eye = [&](int first, double sign, double open) {
    const double outer = sign * 36, inner = sign * 14, a = sign * 29.5, b = sign * 20.5;
    const double up = eyeY - 5 * open, down = eyeY + 4 * open;
    if (sign < 0) {
      p[first + 0] = {outer, eyeY, 2};
      p[first + 1] = {a, up, -5};
      p[first + 2] = {b, up, -5};
      p[first + 3] = {inner, eyeY, -2};
      p[first + 4] = {b, down, -5};
      p[first + 5] = {a, down, -5};
    } else {
      p[first + 0] = {inner, eyeY, -2};
      p[first + 1] = {b, up, -5};
      p[first + 2] = {a, up, -5};
      p[first + 3] = {outer, eyeY, 2};
      p[first + 4] = {a, down, -5};
      p[first + 5] = {b, down, -5};
    }
  };
  eye(36, -1, leftEye);
  eye(42, 1, rightEye);

  auto lipZ = [](double x) { return -12 + 8 * (x / 22) * (x / 22); };
  const double outer[12][2] = {{-22, 38}, {-14, 34}, {-6, 32}, {0, 33},   {6, 32},  {14, 34},
                               {22, 38},  {14, 43},  {6, 46},  {0, 46.5}, {-6, 46}, {-14, 43}};
  const double outerDrop[12] = {0, 0, 0, 0, 0, 0, 0, 7, 9, 10, 9, 7};
  for (int k = 0; k < 12; k++) p[48 + k] = {outer[k][0], outer[k][1] + outerDrop[k] * mouth, lipZ(outer[k][0])};
  const double innerX[6] = {-10, 0, 10, 10, 0, -10};
  const double innerMove[6] = {-2, -3, -2, 7, 10, 7};
  for (int k = 0; k < 6; k++) p[60 + k] = {innerX[k], 38 + innerMove[k] * mouth, lipZ(innerX[k]) + 2};
  return p;
}

cv::Mat column(const std::vector<Point3>& p) {
  cv::Mat s(3 * (int)p.size(), 1, CV_64F);
  const int k = (int)p.size();
  for (int i = 0; i < k; i++) {
    s.at<double>(i) = p[i].x;
    s.at<double>(i + k) = p[i].y;
    s.at<double>(i + 2 * k) = p[i].z;
  }
  return s;
}

// Fixed-point vertices for the anti-aliased primitives.
constexpr int kShift = 4;
cv::Point fixedPoint(double x, double y) {
  return cv::Point((int)std::lround(x * (1 << kShift)), (int)std::lround(y * (1 << kShift)));
}

std::vector<std::vector<cv::Point>> fixedPolygon(const std::vector<cv::Point2d>& poly) {
  std::vector<cv::Point> pts;
  for (const cv::Point2d& q : poly) pts.push_back(fixedPoint(q.x, q.y));
  return {pts};
}

void fill(cv::Mat& img, const std::vector<cv::Point2d>& poly, const cv::Scalar& colour) {
  cv::fillPoly(img, fixedPolygon(poly), colour, cv::LINE_AA, kShift);
}

void outline(cv::Mat& img, const std::vector<cv::Point2d>& poly, const cv::Scalar& colour, bool closed) {
  cv::polylines(img, fixedPolygon(poly), closed, colour, 1, cv::LINE_AA, kShift);
}

}  // namespace

Pose FrontalPose() { return {2.0, 0, 0, 0, 320, 240}; }

cv::Mat PoseVector(const Pose& p) { return (cv::Mat_<double>(6, 1) << p.scale, p.pitch, p.yaw, p.roll, p.x, p.y); }

cv::Mat Grey(const cv::Mat& rgb) {
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

Expression Performance(int n) {
  const int t = n % kPerformanceFrames;
  Expression e;
  e.leftEye = t >= 60 && t < 120 ? 0 : 1;
  // Opening and closing in quarter steps of 8 frames, which the tracker follows.
  if (t >= 160 && t < 192) e.mouth = 0.25 * (1 + (t - 160) / 8);
  if (t >= 192 && t < 232) e.mouth = 1;
  if (t >= 232 && t < 264) e.mouth = 0.75 - 0.25 * ((t - 232) / 8);
  return e;
}

void SyntheticFace::buildShapeModel() {
  const std::vector<Point3> mean = landmarks(kMeanEye, kMeanEye, kMeanMouth);
  cv::Mat M = column(mean);
  // Centre on the origin; the forehead arc moves with the landmarks.
  cv::Point3d centre(0, 0, 0);
  for (const Point3& q : mean) centre += cv::Point3d(q.x, q.y, q.z) / n;
  for (int a = 0; a < 3; a++) M.rowRange(a * n, (a + 1) * n) -= (a == 0 ? centre.x : a == 1 ? centre.y : centre.z);
  shape._M = M;

  forehead_.create(kForehead, 3, CV_64F);
  for (int k = 0; k < kForehead; k++) {
    const double psi = M_PI * k / (kForehead - 1);
    forehead_.at<double>(k, 0) = 50 * std::cos(psi) - centre.x;
    forehead_.at<double>(k, 1) = -5 - 62 * std::sin(psi) - centre.y;
    forehead_.at<double>(k, 2) = 35 - 30 * std::sin(psi) - centre.z;
  }

  // Mode directions per unit of their control, measured on the landmark
  // layout itself so that they move exactly the points they name.
  const double d = 1e-3;
  auto derivative = [&](double le, double re, double mo) {
    return (column(landmarks(kMeanEye + le, kMeanEye + re, kMeanMouth + mo)) - column(mean)) / d;
  };
  designs_.assign(MODES, cv::Mat());
  designs_[LEFT_EYE] = derivative(d, 0, 0);
  designs_[RIGHT_EYE] = derivative(0, d, 0);
  designs_[MOUTH] = derivative(0, 0, d);
  for (int m = BROWS; m < MODES; m++) designs_[m] = cv::Mat::zeros(3 * n, 1, CV_64F);
  for (int i = 17; i <= 26; i++) designs_[BROWS].at<double>(n + i) = -1;
  designs_[SMILE].at<double>(48) = -1, designs_[SMILE].at<double>(54) = 1;
  for (int i : {48, 54}) designs_[SMILE].at<double>(n + i) = -1;
  for (int i : {49, 53, 55, 59}) designs_[SMILE].at<double>(n + i) = -0.5;
  for (int i = 0; i <= 16; i++) designs_[JAW_WIDTH].at<double>(i) = -std::cos(M_PI * i / 16);

  shape._V = modelwriter::ShapeModes(shape._M, designs_);
  // Each expression mode's range of weights lies within 2.5 standard
  // deviations, inside the fit's clamp of 3; the others stay small.
  shape._E.create(1, MODES, CV_64F);
  shape._E.setTo(4.0);
  const Expression extremes[4] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 1}, {1, 0, 0}};
  for (int m = LEFT_EYE; m <= MOUTH; m++) {
    double range = 0;
    for (const Expression& e : extremes) range = std::max(range, std::fabs(LocalParams(e).at<double>(m)));
    shape._E.at<double>(m) = std::pow(range / 2.5, 2);
  }
}

cv::Mat SyntheticFace::displacement(const Expression& e) const {
  return (e.leftEye - kMeanEye) * designs_[LEFT_EYE] + (e.rightEye - kMeanEye) * designs_[RIGHT_EYE] +
         (e.mouth - kMeanMouth) * designs_[MOUTH];
}

cv::Mat SyntheticFace::LocalParams(const Expression& expr) const {
  // The modes are orthonormal: projecting the expression's displacement onto
  // them gives the nearest shape the model can take.
  return shape._V.t() * displacement(expr);
}

cv::Mat SyntheticFace::Shape2D(const Pose& pose, const Expression& expr) const {
  FACEFIT::PDM pdm;
  pdm._V = shape._V, pdm._E = shape._E, pdm._M = shape._M;
  pdm.shape3D_.create(3 * n, 1, CV_64F);
  pdm.R_.create(3, 3, CV_64F);
  cv::Mat s(2 * n, 1, CV_64F), plocal = LocalParams(expr), pglobl = PoseVector(pose);
  pdm.CalcShape2D(s, plocal, pglobl);
  return s;
}

cv::Rect2d SyntheticFace::FaceBox(const Pose& pose, const Expression& expr) const {
  const cv::Mat s = Shape2D(pose, expr);
  cv::Point2d eyes(0, 0), mouth(0, 0), left(0, 0), right(0, 0);
  for (int i = 36; i < 42; i++) left += cv::Point2d(s.at<double>(i), s.at<double>(i + n)) / 6;
  for (int i = 42; i < 48; i++) right += cv::Point2d(s.at<double>(i), s.at<double>(i + n)) / 6;
  for (int i : {48, 54}) mouth += cv::Point2d(s.at<double>(i), s.at<double>(i + n)) / 2;
  eyes = 0.5 * (left + right);
  // Square, from the brows to below the lower lip; its size follows the pose
  // scale, not the expression.
  const cv::Point2d centre = 0.5 * (eyes + mouth);
  const double side = 85 * pose.scale;
  return cv::Rect2d(centre.x - side / 2, centre.y - side / 2, side, side);
}

cv::Mat SyntheticFace::Background(cv::Size size) const {
  if (size == background_.size()) return background_.clone();
  return scene(size);
}

cv::Mat SyntheticFace::scene(cv::Size size) {
  // Soft colour patches with fine grain, and a few straight-edged shapes:
  // structure for the patch experts to reject, and none that looks like a face.
  cv::RNG rng(20240611);
  cv::Mat coarse(7, 9, CV_8UC3);
  for (int r = 0; r < coarse.rows; r++)
    for (int c = 0; c < coarse.cols; c++)
      coarse.at<cv::Vec3b>(r, c) =
          cv::Vec3b((uchar)rng.uniform(40, 120), (uchar)rng.uniform(60, 140), (uchar)rng.uniform(90, 170));
  cv::Mat img;
  cv::resize(coarse, img, size, 0, 0, cv::INTER_CUBIC);
  const double sx = size.width / 640.0, sy = size.height / 480.0;
  for (int k = 0; k < 9; k++) {
    const cv::Point2d a(rng.uniform(0.0, 640.0) * sx, rng.uniform(0.0, 480.0) * sy);
    const cv::Point2d b = a + cv::Point2d(rng.uniform(30.0, 160.0) * sx, rng.uniform(20.0, 120.0) * sy);
    const int v = rng.uniform(50, 150);
    fill(img, {a, {b.x, a.y}, b, {a.x, b.y}}, cv::Scalar(v, v + 10, v + 25));
  }
  cv::Mat grain(size, CV_16SC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 6);
  cv::Mat out;
  img.convertTo(out, CV_16SC3);
  out += grain;
  out.convertTo(img, CV_8UC3);
  return img;
}

cv::Mat SyntheticFace::Render(const Pose& pose, const Expression& expr, cv::Size size) const {
  cv::Mat img = Background(size);
  const cv::Mat s = Shape2D(pose, expr);
  auto pt = [&](int i) { return cv::Point2d(s.at<double>(i), s.at<double>(i + n)); };
  auto pts = [&](std::initializer_list<int> idx) {
    std::vector<cv::Point2d> v;
    for (int i : idx) v.push_back(pt(i));
    return v;
  };
  auto range = [&](int a, int b) {
    std::vector<cv::Point2d> v;
    for (int i = a; i <= b; i++) v.push_back(pt(i));
    return v;
  };
  cv::Mat R;
  Euler2Rot(R, pose.pitch, pose.yaw, pose.roll, true);
  // The image direction of the model's y axis, one unit long in the model.
  const cv::Point2d up(-pose.scale * R.at<double>(0, 1), -pose.scale * R.at<double>(1, 1));

  std::vector<cv::Point2d> skin = range(0, 16);
  for (int k = 0; k < kForehead; k++) {
    const double X = forehead_.at<double>(k, 0), Y = forehead_.at<double>(k, 1), Z = forehead_.at<double>(k, 2);
    skin.emplace_back(pose.scale * (R.at<double>(0, 0) * X + R.at<double>(0, 1) * Y + R.at<double>(0, 2) * Z) + pose.x,
                      pose.scale * (R.at<double>(1, 0) * X + R.at<double>(1, 1) * Y + R.at<double>(1, 2) * Z) + pose.y);
  }
  fill(img, skin, kSkin);

  // Nose: the bridge's shadow to one side of its landmarks, a shaded base,
  // dark nostrils on 32 and 34.
  const cv::Point2d side = cv::Point2d(up.y, -up.x) * 3.0;
  fill(img, {pt(27), pt(27) + side, pt(30) + side * 1.5, pt(30)}, kShade);
  fill(img, pts({30, 35, 34, 33, 32, 31}), kShade);
  for (int i : {32, 34})
    cv::ellipse(img, fixedPoint(pt(i).x, pt(i).y),
                cv::Size((int)std::lround(2.5 * pose.scale * (1 << kShift)),
                         (int)std::lround(1.5 * pose.scale * (1 << kShift))),
                pose.roll * 180 / M_PI, 0, 360, kNostril, -1, cv::LINE_AA, kShift);

  // Brows: bands 5 units thick above their landmarks, thinner at the ends.
  for (int first : {17, 22}) {
    std::vector<cv::Point2d> band;
    for (int k = 0; k < 5; k++) band.push_back(pt(first + k));
    for (int k = 4; k >= 0; k--) band.push_back(pt(first + k) + up * (k == 0 || k == 4 ? 2.0 : 5.0));
    fill(img, band, kBrow);
  }

  // Eyes: dark regions that close to a line.
  for (int first : {36, 42}) {
    fill(img, range(first, first + 5), kEye);
    outline(img, range(first, first + 5), kEye, true);
  }

  // Lips and the mouth opening, whose outline stays as a line when closed.
  fill(img, range(48, 59), kLip);
  const std::vector<cv::Point2d> inner = pts({48, 60, 61, 62, 54, 63, 64, 65});
  fill(img, inner, kMouth);
  outline(img, inner, kMouth, true);
  return img;
}

void SyntheticFace::buildTopology() { Topology(rshape, triangles, connections); }

}  // namespace facegen
