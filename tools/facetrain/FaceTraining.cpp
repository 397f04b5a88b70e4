#include "FaceTraining.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "FaceFit/FDet.h"
#include "HaarTraining.h"
#include "ModelFitting.h"
#include "ToolFailure.h"

namespace facetrain {

namespace {

constexpr tools::ToolFailure fail("facetrain");

// Landmark i of the mirror image is landmark kMirror[i] of the face.
const int kMirror[n] = {16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
                        26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 27, 28, 29, 30, 35, 34, 33,
                        32, 31, 45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40, 54, 53, 52,
                        51, 50, 49, 48, 59, 58, 57, 56, 55, 62, 61, 60, 65, 64, 63};

cv::Point2d centre(const cv::Mat& s) {
  const int k = s.rows / 2;
  return {cv::mean(s.rowRange(0, k))[0], cv::mean(s.rowRange(k, 2 * k))[0]};
}

// The shape moved by a 2 x 3 affine map.
cv::Mat mapped(const cv::Mat& s, const cv::Matx23d& A) {
  cv::Mat out(s.size(), CV_64F);
  for (int i = 0; i < n; i++) {
    const cv::Point2d p = Landmark(s, i);
    out.at<double>(i) = A(0, 0) * p.x + A(0, 1) * p.y + A(0, 2);
    out.at<double>(i + n) = A(1, 0) * p.x + A(1, 1) * p.y + A(1, 2);
  }
  return out;
}

// The shape's points in the order of its mirror image, x reflected about c.
cv::Mat mirroredShape(const cv::Mat& s, double c) {
  cv::Mat out(s.size(), CV_64F);
  for (int i = 0; i < n; i++) {
    out.at<double>(i) = 2 * c - s.at<double>(kMirror[i]);
    out.at<double>(i + n) = s.at<double>(kMirror[i] + n);
  }
  return out;
}

// s aligned onto target by the least-squares similarity.
cv::Mat aligned(const cv::Mat& s, const cv::Mat& target) {
  cv::Mat src = s.clone(), dst = target.clone();
  double a, b, tx, ty;
  FACEFIT::CalcSimT(src, dst, a, b, tx, ty);
  return mapped(s, cv::Matx23d(a, -b, tx, b, a, ty));
}

// The shape centred on the origin and scaled to `width` units jaw end to jaw end.
cv::Mat standardised(const cv::Mat& s, double width = kModelWidth) {
  const cv::Point2d c = centre(s);
  const double f = width / cv::norm(Landmark(s, 0) - Landmark(s, 16));
  return mapped(s, cv::Matx23d(f, 0, -f * c.x, 0, f, -f * c.y));
}

// Least-squares discriminant of positive against negative rows, regularised
// towards the difference of the means, as a unit column.
cv::Mat discriminant(const cv::Mat& pos, const cv::Mat& neg, double ridge) {
  cv::Mat covPos, covNeg, meanPos, meanNeg;
  const int flags = cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE;
  cv::calcCovarMatrix(pos, covPos, meanPos, flags, CV_64F);
  cv::calcCovarMatrix(neg, covNeg, meanNeg, flags, CV_64F);
  cv::Mat S = 0.5 * (covPos + covNeg);
  S += cv::Mat::eye(S.size(), CV_64F) * (ridge * cv::trace(S)[0] / S.rows);
  cv::Mat w;
  cv::solve(S, (meanPos - meanNeg).t(), w, cv::DECOMP_CHOLESKY);
  return w / cv::norm(w);
}

// (a, b) of p = 1 / (1 + exp(a x + b)) fitted by weighted Newton steps to
// values x with labels 1 and 0, each class weighing as much as the other.
void fitLogistic(const std::vector<double>& xs, const std::vector<int>& labels, double& a, double& b) {
  double count[2] = {0, 0};
  for (int l : labels) count[l]++;
  double w = 0, c = 0;  // p = sigmoid(w x + c)
  for (int it = 0; it < 50; it++) {
    double g0 = 0, g1 = 0, h00 = 0, h01 = 0, h11 = 0;
    for (size_t k = 0; k < xs.size(); k++) {
      const double weight = 0.5 / count[labels[k]];
      const double p = 1 / (1 + std::exp(-(w * xs[k] + c)));
      const double r = (p - labels[k]) * weight, q = p * (1 - p) * weight;
      g0 += r * xs[k], g1 += r;
      h00 += q * xs[k] * xs[k], h01 += q * xs[k], h11 += q;
    }
    h00 += 1e-6, h11 += 1e-6;
    const double det = h00 * h11 - h01 * h01;
    const double dw = (h11 * g0 - h01 * g1) / det, dc = (h00 * g1 - h01 * g0) / det;
    w -= dw, c -= dc;
    if (std::fabs(dw) + std::fabs(dc) < 1e-9) break;
  }
  a = -w, b = -c;
}

// grey (8-bit) warped so that each point of `from` lands on the same point of
// `to`: piecewise affinely through the Delaunay triangles of `from`, which
// must cover the frame. Pixels of triangles that do not move are copied.
cv::Mat warpedOnto(const cv::Mat& grey, const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to) {
  cv::Subdiv2D subdiv(cv::Rect(-4 * grey.cols, -4 * grey.rows, 9 * grey.cols, 9 * grey.rows));
  for (const cv::Point2f& p : from) subdiv.insert(p);
  std::vector<cv::Vec6f> list;
  subdiv.getTriangleList(list);
  auto index = [&](float x, float y) {
    for (size_t i = 0; i < from.size(); i++)
      if (std::fabs(from[i].x - x) < 1e-3f && std::fabs(from[i].y - y) < 1e-3f) return (int)i;
    return -1;
  };
  cv::Mat mapX(grey.size(), CV_32F), mapY(grey.size(), CV_32F);
  for (int y = 0; y < grey.rows; y++)
    for (int x = 0; x < grey.cols; x++) mapX.at<float>(y, x) = (float)x, mapY.at<float>(y, x) = (float)y;
  const cv::Rect frame(0, 0, grey.cols, grey.rows);
  for (const cv::Vec6f& t : list) {
    const int v[3] = {index(t[0], t[1]), index(t[2], t[3]), index(t[4], t[5])};
    if (v[0] < 0 || v[1] < 0 || v[2] < 0) continue;
    if (from[v[0]] == to[v[0]] && from[v[1]] == to[v[1]] && from[v[2]] == to[v[2]]) continue;
    const cv::Point2f d[3] = {to[v[0]], to[v[1]], to[v[2]]}, s[3] = {from[v[0]], from[v[1]], from[v[2]]};
    const cv::Matx23d A = cv::getAffineTransform(d, s);
    const std::vector<cv::Point2f> tri(d, d + 3);
    const cv::Rect box = cv::boundingRect(tri) & frame;
    const double det = (d[1].x - d[0].x) * (d[2].y - d[0].y) - (d[2].x - d[0].x) * (d[1].y - d[0].y);
    if (std::fabs(det) < 1e-9) continue;
    for (int y = box.y; y < box.y + box.height; y++)
      for (int x = box.x; x < box.x + box.width; x++) {
        // Barycentric coordinates of the pixel in the triangle it lands in.
        const double b1 = ((x - d[0].x) * (d[2].y - d[0].y) - (d[2].x - d[0].x) * (y - d[0].y)) / det;
        const double b2 = ((d[1].x - d[0].x) * (y - d[0].y) - (x - d[0].x) * (d[1].y - d[0].y)) / det;
        if (b1 < -1e-6 || b2 < -1e-6 || b1 + b2 > 1 + 1e-6) continue;
        mapX.at<float>(y, x) = (float)(A(0, 0) * x + A(0, 1) * y + A(0, 2));
        mapY.at<float>(y, x) = (float)(A(1, 0) * x + A(1, 1) * y + A(1, 2));
      }
  }
  cv::Mat out;
  cv::remap(grey, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// The face's image warped onto the shape `to` (2n x 1) piecewise affinely
// through its landmarks; a ring well outside the face and the frame's far
// corners stay where they are.
cv::Mat warpedFace(const Face& f, const cv::Mat& to) {
  constexpr int kRing = 16;
  constexpr double kRingRadius = 1.6;  // times the landmarks' largest distance from their centre
  std::vector<cv::Point2f> src, dst;
  for (int i = 0; i < n; i++) src.push_back(Landmark(f.shape, i)), dst.push_back(Landmark(to, i));
  const cv::Point2d c = centre(f.shape);
  double r = 0;
  for (int i = 0; i < n; i++) r = std::max(r, cv::norm(Landmark(to, i) - c));
  for (int k = 0; k < kRing; k++) {
    const double a = 2 * CV_PI * k / kRing;
    src.emplace_back(c + kRingRadius * r * cv::Point2d(std::cos(a), std::sin(a)));
  }
  const float W = (float)f.grey.cols, H = (float)f.grey.rows;
  for (const cv::Point2f& p :
       {cv::Point2f(-2 * W, -2 * H), cv::Point2f(3 * W, -2 * H), cv::Point2f(3 * W, 3 * H), cv::Point2f(-2 * W, 3 * H)})
    src.push_back(p);
  dst.insert(dst.end(), src.begin() + n, src.end());
  return warpedOnto(f.grey, src, dst);
}

// grey (8-bit) covered by `level` where mask (float, 0 to 1) says, mixed at its edges.
cv::Mat blended(const cv::Mat& grey, const cv::Mat& mask, double level) {
  cv::Mat g, out;
  grey.convertTo(g, CV_32F);
  cv::Mat(g.mul(1 - mask) + level * mask).convertTo(out, CV_8U);
  return out;
}

// grey (8-bit) times `gain` and times a brightness changing by `slope` per
// pixel from `c` along `direction` (radians), never below a fifth.
cv::Mat relit(const cv::Mat& grey, const cv::Point2d& c, double gain, double slope, double direction) {
  constexpr double kDarkest = 0.2;
  cv::Mat lit(grey.size(), CV_32F);
  for (int y = 0; y < lit.rows; y++)
    for (int x = 0; x < lit.cols; x++)
      lit.at<float>(y, x) =
          (float)(gain *
                  std::max(kDarkest, 1 + slope * ((x - c.x) * std::cos(direction) + (y - c.y) * std::sin(direction))));
  cv::Mat grey32, out;
  grey.convertTo(grey32, CV_32F);
  cv::Mat(grey32.mul(lit)).convertTo(out, CV_8U);
  return out;
}

}  // namespace

cv::Mat OpenedShape(const cv::Mat& shape, double opening, double jaw) {
  const cv::Point2d eyes = Landmark(shape, 45) - Landmark(shape, 36);
  const double e = cv::norm(eyes);
  const cv::Point2d down(-eyes.y / e, eyes.x / e);  // across the eye line, towards the chin
  const cv::Point2d hinge = 0.5 * (Landmark(shape, 0) + Landmark(shape, 16));
  const double chin = (Landmark(shape, 8) - hinge).dot(down);
  cv::Mat out = shape.clone();
  auto drop = [&](int i, double share) {
    out.at<double>(i) += share * opening * e * down.x;
    out.at<double>(i + n) += share * opening * e * down.y;
  };
  // The jaw turns about the hinge: seen from the front, a point drops by about
  // the square of how far below the hinge it lies, the chin the most.
  for (int i = 1; i < 16; i++) {
    const double t = std::clamp((Landmark(shape, i) - hinge).dot(down) / chin, 0.0, 1.0);
    drop(i, jaw * t * t);
  }
  for (int i = 55; i <= 59; i++) drop(i, 1);  // the lower lip's outline
  for (int i = 63; i <= 65; i++) drop(i, 1);  // its inner edge
  drop(48, 0.5), drop(54, 0.5);               // the corners stretch between the lips
  return out;
}

Face Opened(const Face& f, double opening, double jaw) {
  const cv::Mat to = OpenedShape(f.shape, opening, jaw);
  Face out{f.name + "/opened", warpedFace(f, to), to};

  // The mouth's inside: dark, with soft edges, between the inner lips.
  constexpr double kDarkness = 0.3;  // of the lips' mean grey
  const int inner[] = {48, 60, 61, 62, 54, 63, 64, 65};
  std::vector<cv::Point> poly;
  for (int i : inner) poly.push_back(Landmark(to, i));
  const cv::Rect lips = cv::boundingRect(poly) & cv::Rect(0, 0, f.grey.cols, f.grey.rows);
  const double level = kDarkness * cv::mean(f.grey(lips))[0];
  cv::Mat mask = cv::Mat::zeros(f.grey.size(), CV_32F);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1), cv::LINE_AA);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), 0.01 * EyeDistance(to));
  out.grey = blended(out.grey, mask, level);
  return out;
}

namespace {

// The frame of a face drawn on: the eye line's direction u, the direction
// across it towards the chin v, and the eye distance e.
struct FaceAxes {
  cv::Point2d u, v;
  double e;
  explicit FaceAxes(const cv::Mat& shape) {
    const cv::Point2d eyes = Landmark(shape, 45) - Landmark(shape, 36);
    e = cv::norm(eyes);
    u = eyes / e, v = cv::Point2d(-u.y, u.x);
  }
  double degrees() const { return std::atan2(u.y, u.x) * 180 / CV_PI; }
};

// Sub-pixel drawing: coordinates carry this many fractional bits.
constexpr int kShift = 4;
cv::Point sub(const cv::Point2d& p) { return cv::Point(cvRound(p.x * (1 << kShift)), cvRound(p.y * (1 << kShift))); }
cv::Size subSize(double a, double b) { return cv::Size(cvRound(a * (1 << kShift)), cvRound(b * (1 << kShift))); }

// A drawn accessory's edges are as soft as a face's in a photograph: this
// share of the eye distance, one standard deviation.
constexpr double kDrawnBlur = 0.006;

// The mask (0 to 1, float) drawn by `draw` onto a blank of the face's frame, softened.
template <typename Draw>
cv::Mat drawnMask(const Face& f, const FaceAxes& a, Draw draw) {
  cv::Mat mask = cv::Mat::zeros(f.grey.size(), CV_32F);
  draw(mask);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), std::max(0.5, kDrawnBlur * a.e));
  return mask;
}

}  // namespace

Face WithGlasses(const Face& f, double thickness, double grey) {
  // Each lens this many times the eye's corner distance wide, this share of
  // its width high, its centre this share of the eye distance below the eye's.
  constexpr double kLensWidth = 1.5, kLensHeight = 0.72, kLensDrop = 0.03;
  // The bridge rises this share of the eye distance above the lenses' centres.
  constexpr double kBridgeRise = 0.08;
  const FaceAxes a(f.shape);
  const int width = std::max(1, cvRound(thickness * a.e * (1 << kShift)) >> kShift);
  cv::Point2d centre[2], inner[2], outer[2];
  for (int eye = 0; eye < 2; eye++) {
    cv::Point2d c(0, 0);
    for (int k = 0; k < kEyeLandmarks; k++) c += Landmark(f.shape, kEyeFirst[eye] + k) / kEyeLandmarks;
    const double w = cv::norm(Landmark(f.shape, kEyeFirst[eye] + 3) - Landmark(f.shape, kEyeFirst[eye]));
    centre[eye] = c + kLensDrop * a.e * a.v;
    const double half = 0.5 * kLensWidth * w, towards = eye == 0 ? 1 : -1;  // towards the other eye
    inner[eye] = centre[eye] + towards * half * a.u;
    outer[eye] = centre[eye] - towards * half * a.u;
  }
  const cv::Mat mask = drawnMask(f, a, [&](cv::Mat& m) {
    for (int eye = 0; eye < 2; eye++) {
      const double half = cv::norm(outer[eye] - centre[eye]);
      cv::ellipse(m, sub(centre[eye]), subSize(half, kLensHeight * half), a.degrees(), 0, 360, cv::Scalar(1), width,
                  cv::LINE_AA, kShift);
    }
    const cv::Point2d top = 0.5 * (inner[0] + inner[1]) - kBridgeRise * a.e * a.v;
    const std::vector<cv::Point> bridge = {sub(inner[0]), sub(0.5 * (inner[0] + top)), sub(top),
                                           sub(0.5 * (inner[1] + top)), sub(inner[1])};
    cv::polylines(m, bridge, false, cv::Scalar(1), width, cv::LINE_AA, kShift);
    // The arms run back to the ears, which lie by the jaw's ends.
    cv::line(m, sub(outer[0]), sub(Landmark(f.shape, 0)), cv::Scalar(1), width, cv::LINE_AA, kShift);
    cv::line(m, sub(outer[1]), sub(Landmark(f.shape, 16)), cv::Scalar(1), width, cv::LINE_AA, kShift);
  });
  return {f.name + "/glasses", blended(f.grey, mask, grey), f.shape.clone()};
}

Face WithHeadset(const Face& f, int side) {
  // Shares of the eye distance: the band's width and its top above the brows,
  // the ear cup's half sizes and how far out of the jaw's end it sits, the
  // boom's width, the microphone's radius, and how far outside the mouth
  // corner (and below it) the boom ends.
  constexpr double kBand = 0.12, kHeadTop = 0.9, kCupAlong = 0.16, kCupAcross = 0.28, kCupOut = 0.08, kBoom = 0.035,
                   kMicrophone = 0.07, kBoomEndOut = 0.2, kBoomEndDown = 0.05;
  constexpr double kDark = 30;  // grey of the headset's plastic
  const FaceAxes a(f.shape);
  const cv::Point2d left = Landmark(f.shape, 0), right = Landmark(f.shape, 16), hinge = 0.5 * (left + right);
  const double brows = std::min((Landmark(f.shape, 19) - hinge).dot(a.v), (Landmark(f.shape, 24) - hinge).dot(a.v));
  const double up = -brows + kHeadTop * a.e, across = 0.5 * cv::norm(right - left);
  const double outward = side == 0 ? -1 : 1;
  const cv::Point2d ear = (side == 0 ? left : right) + outward * kCupOut * a.e * a.u;
  const cv::Point2d corner = Landmark(f.shape, side == 0 ? 48 : 54);
  const cv::Point2d end = corner + outward * kBoomEndOut * a.e * a.u + kBoomEndDown * a.e * a.v;
  const cv::Mat mask = drawnMask(f, a, [&](cv::Mat& m) {
    cv::ellipse(m, sub(hinge), subSize(across, up), a.degrees(), 180, 360, cv::Scalar(1),
                std::max(1, cvRound(kBand * a.e)), cv::LINE_AA, kShift);
    cv::ellipse(m, sub(ear), subSize(kCupAlong * a.e, kCupAcross * a.e), a.degrees(), 0, 360, cv::Scalar(1), cv::FILLED,
                cv::LINE_AA, kShift);
    cv::line(m, sub(ear), sub(end), cv::Scalar(1), std::max(1, cvRound(kBoom * a.e)), cv::LINE_AA, kShift);
    cv::circle(m, sub(end), cvRound(kMicrophone * a.e * (1 << kShift)), cv::Scalar(1), cv::FILLED, cv::LINE_AA, kShift);
  });
  return {f.name + "/headset", blended(f.grey, mask, kDark), f.shape.clone()};
}

Face Pitched(const Face& f, const FACEFIT::PDM& model, double radians) {
  // A shape model of its own: its work matrices are written by every call.
  FACEFIT::PDM pdm;
  pdm._V = model._V, pdm._E = model._E, pdm._M = model._M;
  pdm.shape3D_.create(model._M.size(), CV_64F);
  cv::Mat s = f.shape.clone(), plocal, pglobl, modelled(s.size(), CV_64F), pitched(s.size(), CV_64F);
  pdm.CalcParams(s, plocal, pglobl);
  pdm.CalcShape2D(modelled, plocal, pglobl);
  pglobl.at<double>(1) += radians;
  pdm.CalcShape2D(pitched, plocal, pglobl);
  const cv::Mat to = pitched + (f.shape - modelled);
  return {f.name + "/pitched", warpedFace(f, to), to};
}

Face Softened(const Face& f, double shrink, int quality, uint64_t seed) {
  constexpr double kSensorNoise = 3;  // grey levels, one standard deviation, at the small size
  cv::Mat small;
  cv::resize(f.grey, small, cv::Size(), shrink, shrink, cv::INTER_AREA);
  cv::RNG rng(seed);
  small = Noised(small, kSensorNoise, rng);
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
  Face out{f.name + "/soft", cv::Mat(), f.shape.clone()};
  cv::resize(cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE), out.grey, f.grey.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

Face Relit(const Face& f, double gain, double slope, double direction) {
  return {f.name + "/relit", relit(f.grey, centre(f.shape), gain, slope / EyeDistance(f.shape), direction),
          f.shape.clone()};
}

const char* const kLookNames[kLooks] = {"thin dark glasses",   "thick dark glasses",
                                        "thick light glasses", "headset",
                                        "head down",           "head up",
                                        "soft webcam picture", "dim",
                                        "side light"};

Face AsLook(const Face& f, Look look, const FACEFIT::PDM& pdm, cv::RNG& rng) {
  // Frames as shares of the eye distance, greys of dark and of light frames.
  constexpr double kThin[2] = {0.012, 0.02}, kThick[2] = {0.04, 0.06}, kDarkFrame[2] = {15, 60},
                   kLightFrame[2] = {175, 235};
  // The soft picture: a quarter of the pixels (half each way), compressed at
  // the quality of a cheap webcam's stream.
  constexpr double kShrink = 0.5;
  constexpr int kQuality[2] = {15, 35};
  constexpr double kDimGain[2] = {0.3, 0.45}, kSideSlope[2] = {0.6, 1.0};  // slope per eye distance
  auto pick = [&](const double(&range)[2]) { return rng.uniform(range[0], range[1]); };
  const int side = rng.uniform(0, 2);
  switch (look) {
    case kThinDarkGlasses:
      return WithGlasses(f, pick(kThin), pick(kDarkFrame));
    case kThickDarkGlasses:
      return WithGlasses(f, pick(kThick), pick(kDarkFrame));
    case kThickLightGlasses:
      return WithGlasses(f, pick(kThick), pick(kLightFrame));
    case kHeadset:
      return WithHeadset(f, side);
    case kHeadDown:
      return Pitched(f, pdm, rng.uniform(0.5, 1.0) * kMostPitch);
    case kHeadUp:
      return Pitched(f, pdm, -rng.uniform(0.5, 1.0) * kMostPitch);
    case kSoftPicture:
      return Softened(f, kShrink, rng.uniform(kQuality[0], kQuality[1] + 1), rng.next());
    case kDim:
      return Relit(f, pick(kDimGain), 0, 0);
    case kSideLight:
      return Relit(f, 1, (side ? 1 : -1) * pick(kSideSlope), 0);
    case kLooks:
      break;
  }
  fail("no such look");
  return f;
}

Face EyeShut(const Face& f, int eye) {
  // The eye's landmarks after its first, in kEyeFirst's order.
  constexpr int kCorner = 0, kUpper1 = 1, kUpper2 = 2, kOtherCorner = 3, kLower1 = 4, kLower2 = 5;
  // The painted ellipse: along the corners' line this many times half their
  // distance; across it, this many times half the lids' distance plus the
  // lashes' reach (a share of the corners' distance).
  constexpr double kAlong = 1.25, kAcross = 1.6, kLashReach = 0.15;
  // The ellipse's outer part blends into the face, this share of its radius.
  constexpr double kFeather = 0.3;
  // A pixel this deep inside the ellipse takes its skin from this share of
  // its depth outside: the skin next to the eye, stretched over it.
  constexpr double kSkinDepth = 0.5;
  // The lash line: its width and least blur as shares of the corners'
  // distance, its most blur, its grey as a share of the skin's mean, and the
  // points of the arc it is drawn as.
  constexpr double kLashWidth = 0.07, kLashBlur = 0.02, kLashMaxBlur = 0.1, kLashDarkness = 0.35;
  constexpr int kLashPoints = 17;

  cv::Point2d p[kEyeLandmarks];
  for (int k = 0; k < kEyeLandmarks; k++) p[k] = Landmark(f.shape, kEyeFirst[eye] + k);
  const cv::Point2d m = 0.5 * (p[kCorner] + p[kOtherCorner]);
  const double w = cv::norm(p[kOtherCorner] - p[kCorner]);
  const cv::Point2d u = (p[kOtherCorner] - p[kCorner]) / w;
  cv::Point2d v(-u.y, u.x);
  auto across = [&](const cv::Point2d& q) { return (q - m).dot(v); };
  // v points from the upper lid to the lower one.
  if (across(p[kLower1]) + across(p[kLower2]) < across(p[kUpper1]) + across(p[kUpper2])) v = -v;
  const double top = std::min(across(p[kUpper1]), across(p[kUpper2]));
  const double bottom = std::max(across(p[kLower1]), across(p[kLower2]));
  const cv::Point2d c = m + 0.5 * (top + bottom) * v;
  const double A = 0.5 * w * kAlong, B = 0.5 * (bottom - top) * kAcross + kLashReach * w;

  // Inside the ellipse each pixel mixes the skin beyond the ellipse's upper
  // and lower edge in its column (its own grey at either edge), weighed by
  // its nearness to each: the eye vanishes under the face's own skin.
  const cv::Rect frame(0, 0, f.grey.cols, f.grey.rows);
  const double reach = std::max(A, B);
  const cv::Rect box = cv::Rect(cv::Point(cvFloor(c.x - reach), cvFloor(c.y - reach)),
                                cv::Point(cvCeil(c.x + reach) + 1, cvCeil(c.y + reach) + 1)) &
                       frame;
  cv::Mat aboveX(box.size(), CV_32F), aboveY(box.size(), CV_32F), belowX(box.size(), CV_32F),
      belowY(box.size(), CV_32F), mix(box.size(), CV_32F), alpha(box.size(), CV_32F, cv::Scalar(0));
  for (int y = 0; y < box.height; y++)
    for (int x = 0; x < box.width; x++) {
      const cv::Point2d q(box.x + x, box.y + y);
      const double s = (q - c).dot(u), t = (q - c).dot(v), r = std::hypot(s / A, t / B);
      const double h = B * std::sqrt(std::max(0.0, 1 - (s / A) * (s / A)));
      const cv::Point2d above = c + s * u - (h + kSkinDepth * (t + h)) * v,
                        below = c + s * u + (h + kSkinDepth * (h - t)) * v;
      aboveX.at<float>(y, x) = (float)above.x, aboveY.at<float>(y, x) = (float)above.y;
      belowX.at<float>(y, x) = (float)below.x, belowY.at<float>(y, x) = (float)below.y;
      mix.at<float>(y, x) = h > 0 ? (float)std::clamp((t + h) / (2 * h), 0.0, 1.0) : 0.5f;
      if (r < 1) alpha.at<float>(y, x) = (float)std::min(1.0, (1 - r) / kFeather);
    }
  cv::Mat grey, upper, lower;
  f.grey.convertTo(grey, CV_32F);  // the whole frame: the skin taken may lie outside the box
  cv::remap(grey, upper, aboveX, aboveY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(grey, lower, belowX, belowY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const cv::Mat skin = upper.mul(1 - mix) + lower.mul(mix);
  const cv::Mat painted = grey(box).mul(1 - alpha) + skin.mul(alpha);

  // The closed lids' lashes: a dark arc from corner to corner, as deep as the
  // lower lid, blurred as much as the eye's own edges are. An edge blurred by
  // sigma is 1 / sigma steep; blurred further by kProbe, 1 / sqrt(sigma^2 +
  // kProbe^2): the ratio of the steepest edge's before and after gives sigma.
  constexpr double kProbe = 1.5;  // pixels
  auto steepest = [&](const cv::Mat& g) {
    cv::Mat gx, gy, steepness;
    cv::Sobel(g, gx, CV_32F, 1, 0);
    cv::Sobel(g, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, steepness);
    double most;
    cv::minMaxLoc(steepness, nullptr, &most);
    return most;
  };
  cv::Mat probed;
  cv::GaussianBlur(grey(box), probed, cv::Size(0, 0), kProbe);
  const double ratio = steepest(grey(box)) / std::max(steepest(probed), 1e-9);
  const double ownBlur = ratio > 1 ? kProbe / std::sqrt(ratio * ratio - 1) : kLashMaxBlur * w;
  const double blur = std::clamp(ownBlur, kLashBlur * w, kLashMaxBlur * w);
  const double sag = 0.5 * (across(p[kLower1]) + across(p[kLower2]));
  constexpr int kSubpixelBits = 4;
  std::vector<cv::Point> arc;
  for (int k = 0; k < kLashPoints; k++) {
    const double a = 2.0 * k / (kLashPoints - 1) - 1;  // -1 at one corner, 1 at the other
    const cv::Point2d q = m + 0.5 * w * a * u + sag * (1 - a * a) * v - cv::Point2d(box.tl());
    arc.push_back(q * (1 << kSubpixelBits));
  }
  cv::Mat lash = cv::Mat::zeros(box.size(), CV_32F);
  cv::polylines(lash, arc, false, cv::Scalar(1), std::max(1, cvRound(kLashWidth * w)), cv::LINE_AA, kSubpixelBits);
  cv::GaussianBlur(lash, lash, cv::Size(0, 0), blur);
  const double level = kLashDarkness * cv::mean(skin, alpha > 0)[0];
  const cv::Mat shut = painted.mul(1 - lash) + level * lash;

  Face out{f.name + "/eye-shut", f.grey.clone(), f.shape.clone()};
  shut.convertTo(out.grey(box), CV_8U);
  const int upperLid[2] = {kUpper1, kUpper2}, lowerLid[2] = {kLower2, kLower1};  // 37 lies above 41, 38 above 40
  for (int k = 0; k < 2; k++) {
    out.shape.at<double>(kEyeFirst[eye] + upperLid[k]) = p[lowerLid[k]].x;
    out.shape.at<double>(kEyeFirst[eye] + upperLid[k] + n) = p[lowerLid[k]].y;
  }
  return out;
}

std::vector<Face> OpenedAtRandom(const std::vector<Face>& faces, double from, double to, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<Face> out;
  for (const Face& f : faces) {
    const double opening = rng.uniform(from, to), jaw = rng.uniform(0.4, 1.0);
    out.push_back(Opened(f, opening, jaw));
  }
  return out;
}

cv::Mat Noised(const cv::Mat& grey, double sigma, cv::RNG& rng) {
  cv::Mat noise(grey.size(), CV_16S), g16, out;
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  grey.convertTo(g16, CV_16S);
  cv::Mat(g16 + noise).convertTo(out, CV_8U);
  return out;
}

double EyeDistance(const cv::Mat& shape) { return cv::norm(Landmark(shape, 36) - Landmark(shape, 45)); }

Face Framed(const std::string& name, const cv::Mat& grey, const cv::Mat& shape) {
  const double f = kEyeDistance / EyeDistance(shape);
  cv::Mat scaled;
  cv::resize(grey, scaled, cv::Size(), f, f, f < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  const cv::Point2d c = centre(shape) * f;
  const cv::Matx23d A(f, 0, kFrame.width / 2.0 - c.x, 0, f, kFrame.height / 2.0 - c.y);
  Face out{name, cv::Mat(), mapped(shape, A)};
  const cv::Matx23d T(1, 0, A(0, 2), 0, 1, A(1, 2));
  cv::warpAffine(scaled, out.grey, T, kFrame, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

Face Mirrored(const Face& f) {
  Face out{f.name + "/mirror", cv::Mat(), mirroredShape(f.shape, (f.grey.cols - 1) / 2.0)};
  cv::flip(f.grey, out.grey, 1);
  return out;
}

Face ScaledOver(const Face& f, double eyes, const cv::Mat& scene) {
  const double s = eyes / EyeDistance(f.shape);
  const cv::Matx23d A(s, 0, (1 - s) * kFrame.width / 2.0, 0, s, (1 - s) * kFrame.height / 2.0);
  // Shrinking, the face is blurred first so that it is not aliased, into an
  // image of its own: every copy of the face shares its pixels.
  Face out{f.name + "/further", scene.clone(), mapped(f.shape, A)};
  cv::Mat blurred;
  if (s < 1)
    cv::GaussianBlur(f.grey, blurred, cv::Size(0, 0), 0.5 / s);
  else
    blurred = f.grey;
  cv::warpAffine(blurred, out.grey, A, kFrame, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
  return out;
}

std::vector<Face> FurtherAway(const std::vector<Face>& faces, const std::vector<cv::Mat>& scenes, double from,
                              double to, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<Face> out;
  for (size_t k = 0; k < faces.size(); k++)
    out.push_back(ScaledOver(faces[k], rng.uniform(from, to), scenes[k % scenes.size()]));
  return out;
}

std::vector<Face> Augmented(const std::vector<Face>& faces, int variants, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<Face> out;
  for (const Face& f : faces) {
    for (const Face& g : {f, Mirrored(f)}) {
      out.push_back(g);
      for (int v = 0; v < variants; v++) {
        const cv::Point2d c = centre(g.shape);
        const double angle = rng.uniform(-12.0, 12.0), scale = rng.uniform(0.85, 1.15);
        cv::Mat R = cv::getRotationMatrix2D(c, angle, scale);
        const cv::Matx23d A(R.at<double>(0, 0), R.at<double>(0, 1), R.at<double>(0, 2), R.at<double>(1, 0),
                            R.at<double>(1, 1), R.at<double>(1, 2));
        Face a{g.name + "/variant", cv::Mat(), mapped(g.shape, A)};
        cv::warpAffine(g.grey, a.grey, R, g.grey.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        if (rng.uniform(0, 2)) cv::GaussianBlur(a.grey, a.grey, cv::Size(0, 0), rng.uniform(0.6, 1.8));
        const double gamma = std::exp(rng.uniform(-0.5, 0.5));
        cv::Mat lut(1, 256, CV_8U);
        for (int i = 0; i < 256; i++) lut.at<uchar>(i) = cv::saturate_cast<uchar>(255 * std::pow(i / 255.0, gamma));
        cv::LUT(a.grey, lut, a.grey);
        // Light from one side: brightness changing linearly across the face.
        const double slope = rng.uniform(-0.5, 0.5) / EyeDistance(a.shape), dir = rng.uniform(0.0, CV_PI);
        a.grey = Noised(relit(a.grey, c, 1, slope, dir), rng.uniform(0.0, 8.0), rng);
        out.push_back(a);
      }
    }
  }
  return out;
}

namespace {

// The sources held out whole. Both sides keep variety: portraits (vlfeat,
// one of the Johns, the public-domain photographs, which the tests track with
// the shipped model, against the other Johns and the album), a group
// photograph each (solvay, old and soft, against bald_guys), snapshots of
// several faces (three of dlib's photographs against the other eight), a
// hat's shadow (rmagick); the album stays on the training side with its
// webcam video, tracked as before. The last four come from packages no
// earlier model learnt from either: real glasses, a covered mouth, old prints.
const char* const kHeldOutSources[] = {"public-domain",
                                       "vlfeat",
                                       "solvay",
                                       "rmagick",
                                       "dlib-johns/John_Simm",
                                       "dlib-faces/2008_001322.jpg",
                                       "dlib-faces/2008_002506.jpg",
                                       "dlib-faces/2008_007676.jpg",
                                       "gramps",
                                       "qt-examples",
                                       "colorbox",
                                       "plack"};

}  // namespace

std::string SourceOf(const std::string& name) {
  // The first faces folder on the path: dlib's own folder names end in "faces" too.
  const std::string faces = "/faces/", rooted = "/" + name;
  const size_t at = rooted.find(faces);
  std::string path = at == std::string::npos ? name : rooted.substr(at + faces.size());
  path = path.substr(0, path.find('#'));
  const size_t slash = path.find('/');
  const std::string folder = path.substr(0, slash);
  if (slash == std::string::npos) return folder;
  const std::string file = path.substr(slash + 1);
  if (folder == "dlib-faces") return path;
  if (folder == "dlib-johns") {
    // John_<surname>_<numbers>.jpg
    const size_t second = file.find('_', file.find('_') + 1);
    return folder + "/" + file.substr(0, second);
  }
  return folder;
}

bool HeldOut(const std::string& name) {
  const std::string source = SourceOf(name);
  for (const char* s : kHeldOutSources)
    if (source == s) return true;
  return false;
}

void Model::Load(FACEFIT::Tracker& tracker) const {
  std::istringstream s(TrackerText());
  tracker.Read(s);
}

double MeanError(const cv::Mat& a, const cv::Mat& b) {
  double e = 0;
  for (int i = 0; i < n; i++) e += cv::norm(Landmark(a, i) - Landmark(b, i));
  return e / n;
}

cv::Mat FitFrom(FACEFIT::Tracker& tracker, const cv::Mat& grey, const cv::Mat& start, std::vector<int> windows) {
  FACEFIT::CLM& clm = tracker._fitModel;
  cv::Mat s = start.clone();
  clm._shapeModel.CalcParams(s, clm.plocal, clm.pglobl);
  clm.Fit(grey, windows, ofxFaceFitter::kIterations, ofxFaceFitter::kClamp, ofxFaceFitter::kTolerance);
  clm._shapeModel.CalcShape2D(s, clm.plocal, clm.pglobl);
  return s;
}

cv::Mat TrackingStart(FACEFIT::Tracker& tracker, const cv::Mat& truth) {
  FACEFIT::PDM& pdm = tracker._fitModel._shapeModel;
  cv::Mat s = truth.clone(), plocal, pglobl;
  pdm.CalcParams(s, plocal, pglobl);
  const double width = cv::norm(Landmark(truth, 0) - Landmark(truth, 16));
  pglobl.at<double>(0) *= 1.03;
  pglobl.at<double>(4) += 0.03 * width;
  pglobl.at<double>(5) += 0.03 * width;
  pdm.CalcShape2D(s, plocal, pglobl);
  return s;
}

void BuildShapeModel(const std::vector<Face>& faces, const std::vector<Face>& moving, const cv::Mat& meshLandmarks,
                     int modes, Model& model) {
  if (faces.empty()) fail("no faces to learn the shape from");
  // Generalised Procrustes alignment, the mean kept symmetric.
  cv::Mat mean = standardised(faces[0].shape);
  std::vector<cv::Mat> shapes(faces.size());
  for (int it = 0; it < 10; it++) {
    cv::Mat sum = cv::Mat::zeros(2 * n, 1, CV_64F);
    for (size_t k = 0; k < faces.size(); k++) sum += (shapes[k] = aligned(faces[k].shape, mean));
    sum /= (double)faces.size();
    mean = standardised(0.5 * (sum + mirroredShape(sum, 0)));
  }
  for (size_t k = 0; k < faces.size(); k++) shapes[k] = aligned(faces[k].shape, mean);
  for (const Face& f : moving) shapes.push_back(aligned(f.shape, mean));

  // Depth from the mesh: turned to x right, y down, z away from the viewer,
  // scaled onto the mean's x and y, centred, and made symmetric.
  cv::Mat P = meshLandmarks.clone();
  P.col(1) *= -1;
  P.col(2) *= -1;
  if (P.at<double>(36, 0) > P.at<double>(45, 0)) P.col(0) *= -1;
  if (P.at<double>(30, 2) > P.at<double>(39, 2)) fail("the face mesh's nose does not point towards the viewer");
  cv::Mat meshXY(2 * n, 1, CV_64F);
  for (int i = 0; i < n; i++) meshXY.at<double>(i) = P.at<double>(i, 0), meshXY.at<double>(i + n) = P.at<double>(i, 1);
  double a, b, tx, ty;
  cv::Mat src = meshXY.clone(), dst = mean.clone();
  FACEFIT::CalcSimT(src, dst, a, b, tx, ty);
  const double s = std::hypot(a, b);
  cv::Mat z = P.col(2) * s;
  z -= cv::mean(z)[0];
  cv::Mat M(3 * n, 1, CV_64F);
  for (int i = 0; i < n; i++) {
    M.at<double>(i) = mean.at<double>(i);
    M.at<double>(i + n) = mean.at<double>(i + n);
    M.at<double>(i + 2 * n) = 0.5 * (z.at<double>(i) + z.at<double>(kMirror[i]));
  }

  // The rigid motions of the mean, orthonormalised: translations, scale and
  // the three small rotations.
  cv::Mat Q = cv::Mat::zeros(3 * n, 7, CV_64F);
  for (int i = 0; i < n; i++) {
    const double X = M.at<double>(i), Y = M.at<double>(i + n), Z = M.at<double>(i + 2 * n);
    const double cols[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {X, Y, Z}, {0, -Z, Y}, {Z, 0, -X}, {-Y, X, 0}};
    for (int c = 0; c < 7; c++)
      for (int d = 0; d < 3; d++) Q.at<double>(i + d * n, c) = cols[c][d];
  }
  for (int c = 0; c < 7; c++) {
    for (int e = 0; e < c; e++) Q.col(c) -= Q.col(e).dot(Q.col(c)) * Q.col(e);
    Q.col(c) /= cv::norm(Q.col(c));
  }

  // Principal deformations of the aligned shapes, lifted to 3D without depth.
  cv::Mat D((int)shapes.size(), 3 * n, CV_64F, cv::Scalar(0));
  for (size_t k = 0; k < shapes.size(); k++) {
    cv::Mat d = cv::Mat::zeros(3 * n, 1, CV_64F);
    d.rowRange(0, 2 * n) = shapes[k] - mean;
    d -= Q * (Q.t() * d);
    cv::Mat(d.t()).copyTo(D.row((int)k));
  }
  cv::Mat C = D.t() * D / (double)shapes.size(), values, vectors;
  cv::eigen(C, values, vectors);
  int m = 0;
  while (m < modes && m < values.rows && values.at<double>(m) > 1e-6 * values.at<double>(0)) m++;
  if (m == 0) fail("the faces do not vary: no shape modes");

  FACEFIT::PDM& pdm = model.clm._shapeModel;
  pdm._M = M;
  pdm._V = vectors.rowRange(0, m).t();
  pdm._E = values.rowRange(0, m).t();
  model.clm._refShape = M.rowRange(0, 2 * n).clone();
  model.clm._viewCentres = {cv::Mat::zeros(3, 1, CV_64F)};
  model.clm._visibility = {cv::Mat::ones(n, 1, CV_32S)};
  facegen::Topology(model.clm._refShape, model.triangles, model.connections);
  // The tracker scales its reference shape into a detection box by the box
  // width times a fitted factor, plus one. For a shape one unit wide that one
  // is a fraction of a percent of the scale at any face size; for one as
  // large as the face it would be half of it.
  model.rshape = standardised(model.clm._refShape, 1.0);
}

void TrainExperts(const std::vector<Face>& faces, Model& model) {
  constexpr int T = 11;             // template size, reference units
  constexpr int R = 4;              // largest displacement of a negative (6 placed eyes 0.5 px worse)
  constexpr int big = T + 2 * R;    // window holding every displaced patch
  constexpr int side = 2 * R + 1;   // displacements per axis
  constexpr double kRidge = 0.3;    // regularisation, relative to the mean pixel variance
  const int N = (int)faces.size();
  model.clm._experts.assign(1, std::vector<FACEFIT::MPatch>(n));

  cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
    for (int j = range.start; j < range.end; j++) {
      std::vector<cv::Mat> windows(N);
      for (int k = 0; k < N; k++)
        windows[k] = facegen::ReferenceWindow(faces[k].grey, model.clm._refShape, faces[k].shape, j, big);
      auto patchRow = [&](int k, int dx, int dy, cv::Mat row) {
        facegen::Normalised(windows[k](cv::Rect(R + dx, R + dy, T, T))).reshape(1, 1).copyTo(row);
      };
      // Positives at the landmark; negatives 3 or more units away, a third
      // of them, spread evenly.
      std::vector<cv::Vec2i> offsets;
      for (int dy = -R; dy <= R; dy++)
        for (int dx = -R; dx <= R; dx++)
          if (std::max(std::abs(dx), std::abs(dy)) >= 3 && (dx + dy + 3 * R) % 3 == 0) offsets.emplace_back(dx, dy);
      cv::Mat pos(N, T * T, CV_64F), neg(N * (int)offsets.size(), T * T, CV_64F);
      for (int k = 0; k < N; k++) {
        patchRow(k, 0, 0, pos.row(k));
        for (size_t o = 0; o < offsets.size(); o++)
          patchRow(k, offsets[o][0], offsets[o][1], neg.row(k * (int)offsets.size() + (int)o));
      }
      cv::Mat W;
      std::vector<cv::Mat> ncc(N);
      for (int round = 0; round < 3; round++) {
        W = discriminant(pos, neg, kRidge).reshape(1, T);
        cv::Mat W32;
        W.convertTo(W32, CV_32F);
        // Hard negatives: the strongest responses away from the landmark.
        std::vector<cv::Mat> hard;
        for (int k = 0; k < N; k++) {
          cv::matchTemplate(windows[k], W32, ncc[k], cv::TM_CCOEFF_NORMED);
          if (round == 2) continue;
          std::vector<std::pair<float, cv::Vec2i>> far;
          for (int r = 0; r < side; r++)
            for (int c = 0; c < side; c++)
              if (std::max(std::abs(r - R), std::abs(c - R)) >= 2)
                far.push_back({ncc[k].at<float>(r, c), {c - R, r - R}});
          std::partial_sort(far.begin(), far.begin() + 3, far.end(),
                            [](const auto& x, const auto& y) { return x.first > y.first; });
          for (int h = 0; h < 3; h++) {
            if (far[h].first < ncc[k].at<float>(R, R) - 0.2f) break;
            cv::Mat row(1, T * T, CV_64F);
            patchRow(k, far[h].second[0], far[h].second[1], row);
            hard.push_back(row);
          }
        }
        for (const cv::Mat& h : hard) neg.push_back(h);
      }

      // The logistic on the correlations: at the landmark against 2 or more
      // units away.
      std::vector<double> xs;
      std::vector<int> labels;
      for (int k = 0; k < N; k++)
        for (int r = 0; r < side; r++)
          for (int c = 0; c < side; c++) {
            const int d = std::max(std::abs(r - R), std::abs(c - R));
            if (d == 1) continue;
            xs.push_back(ncc[k].at<float>(r, c));
            labels.push_back(d == 0 ? 1 : 0);
          }
      FACEFIT::MPatch& expert = model.clm._experts[0][j];
      expert._w = expert._h = T;
      expert._patches.resize(1);
      FACEFIT::Patch& patch = expert._patches[0];
      patch._type = 0;
      facegen::Normalised(W).convertTo(patch._W, CV_32F);
      fitLogistic(xs, labels, patch._slope, patch._offset);
    }
  });
}

int TrainPlacement(const std::vector<Face>& faces, Model& model) {
  FACEFIT::FDet fdet;
  facegen::LoadDetector(model.detector, fdet);
  std::vector<facegen::PlacedFace> placed;
  for (const Face& f : faces) placed.push_back({f.grey, f.shape});
  return facegen::FitPlacement(fdet, model.rshape, placed, model.placement);
}

std::vector<cv::Mat> PlacedShapes(const Model& model, cv::Size frame, int count, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<cv::Mat> out;
  for (int k = 0; k < count; k++) {
    const int w = rng.uniform(100, std::min(frame.width, frame.height) * 3 / 4);
    const cv::Rect box(rng.uniform(0, frame.width - w), rng.uniform(0, frame.height - w), w, w);
    const double a = w * std::cos(model.placement[1]) * model.placement[0] + 1.0;
    const double b = w * std::sin(model.placement[1]) * model.placement[0];
    const double tx = box.x + box.width / 2 + w * model.placement[2];
    const double ty = box.y + box.height / 2 + w * model.placement[3];
    out.push_back(mapped(model.rshape, cv::Matx23d(a, -b, tx, b, a, ty)));
  }
  return out;
}

namespace {

// The check's examples: each the normalised face region a check of `check`
// decides on (one row), labelled 1 for a face and -1 for anything else.
struct CheckExamples {
  FACEFIT::FCheck& check;
  std::vector<cv::Mat> rows;
  std::vector<double> labels;
  void add(const cv::Mat& grey, const cv::Mat& s, double label) {
    cv::Mat im = grey, shape = s.clone();
    // After a check, pixelVec_ holds the normalised region it decided on.
    check.Check(im, shape);
    rows.push_back(check.pixelVec_.t());
    labels.push_back(label);
  }
};

// The face's annotated shape and the tracker's converged fit from near it, as faces.
void faceItself(FACEFIT::Tracker& tracker, const Face& f, CheckExamples& ex) {
  ex.add(f.grey, f.shape, 1);
  const cv::Mat fit = FitFrom(tracker, f.grey, TrackingStart(tracker, f.shape), ofxFaceFitter::kRecoveryWindows);
  if (MeanError(fit, f.shape) < kConverged * EyeDistance(f.shape)) ex.add(f.grey, fit, 1);
}

// Examples from the faces: each annotated shape and the tracker's converged
// fit from near it; shapes clearly off (moved, rescaled, turned); and where a
// wrong detection puts the fit and it stays, on the hair and forehead, the
// neck and either side of the face, the shape moved there and the fit from it
// unless the fit found its way back.
void faceExamples(FACEFIT::Tracker& tracker, const std::vector<Face>& faces, CheckExamples& ex) {
  // Clearly wrong: a third of the eye distance off, 25 % in size, 25 degrees.
  constexpr double kOff = 0.35, kLarger = 1.3, kSmaller = 0.75, kTurn = 25 * CV_PI / 180;
  cv::RNG rng(7);
  for (const Face& f : faces) {
    const double e = EyeDistance(f.shape);
    const cv::Point2d c = centre(f.shape);
    faceItself(tracker, f, ex);
    const double sgn = rng.uniform(0, 2) ? 1 : -1, sc = rng.uniform(0, 2) ? kLarger : kSmaller, ang = sgn * kTurn;
    ex.add(f.grey, mapped(f.shape, cv::Matx23d(1, 0, sgn * kOff * e, 0, 1, 0)), -1);
    ex.add(f.grey, mapped(f.shape, cv::Matx23d(1, 0, 0, 0, 1, -sgn * kOff * e)), -1);
    ex.add(f.grey, mapped(f.shape, cv::Matx23d(sc, 0, (1 - sc) * c.x, 0, sc, (1 - sc) * c.y)), -1);
    const double ca = std::cos(ang), sa = std::sin(ang);
    ex.add(f.grey, mapped(f.shape, cv::Matx23d(ca, -sa, c.x - ca * c.x + sa * c.y, sa, ca, c.y - sa * c.x - ca * c.y)),
           -1);
    // Eye distances off; beside the face on both sides, where a fit keeps
    // half the face in view.
    const cv::Point2d offsets[] = {{rng.uniform(-0.2, 0.2), -rng.uniform(0.6, 1.0)},
                                   {rng.uniform(-0.2, 0.2), rng.uniform(1.1, 1.6)},
                                   {sgn * rng.uniform(0.9, 1.4), rng.uniform(-0.3, 0.3)},
                                   {-sgn * rng.uniform(0.9, 1.4), rng.uniform(-0.3, 0.3)}};
    for (const cv::Point2d& o : offsets) {
      const cv::Mat moved = mapped(f.shape, cv::Matx23d(1, 0, o.x * e, 0, 1, o.y * e));
      ex.add(f.grey, moved, -1);
      const cv::Mat lock = FitFrom(tracker, f.grey, moved, ofxFaceFitter::kRecoveryWindows);
      if (MeanError(lock, f.shape) >= kWrongLock * e) ex.add(f.grey, lock, -1);
    }
  }
}

// Examples of fits started where the detector might fire on something else:
// in the photographs away from their face, and in the images without faces.
void elsewhereExamples(FACEFIT::Tracker& tracker, const Model& model, const std::vector<Face>& faces,
                       const std::vector<cv::Mat>& nonFaces, CheckExamples& ex) {
  constexpr size_t kFaceStride = 3;  // every third photograph
  constexpr int kPerPhotograph = 6;
  // Many per image: the fits that end on something face-like are the ones
  // the check must learn to refuse, and they are rare.
  constexpr int kPerNonFace = 200;
  for (size_t i = 0; i < faces.size(); i += kFaceStride) {
    const Face& f = faces[i];
    const cv::Point2d c = centre(f.shape);
    for (const cv::Mat& s : PlacedShapes(model, f.grey.size(), kPerPhotograph, 50000 + i))
      if (cv::norm(centre(s) - c) > 1.5 * EyeDistance(f.shape))
        ex.add(f.grey, FitFrom(tracker, f.grey, s, ofxFaceFitter::kRecoveryWindows), -1);
  }
  int k = 0;
  for (const cv::Mat& g : nonFaces)
    for (const cv::Mat& s : PlacedShapes(model, g.size(), kPerNonFace, 100 + k++))
      ex.add(g, FitFrom(tracker, g, s, ofxFaceFitter::kRecoveryWindows), -1);
}

// Ridge regression of the labels on the rows, each class weighing as much as
// the other, solved in whichever form is smaller: samples by samples (dual)
// or pixels by pixels (primal). Both give the same weights (a column).
cv::Mat ridgeWeights(const CheckExamples& ex) {
  // Regularisation, relative to the mean squared length of a sample: strong,
  // because a few thousand examples must speak for every face and background.
  constexpr double kCheckRidge = 0.5;
  const int N = (int)ex.rows.size();
  cv::Mat Xw;
  cv::vconcat(ex.rows, Xw);
  double count[2] = {0, 0};
  for (double l : ex.labels) count[l > 0]++;
  cv::Mat yw(N, 1, CV_64F);
  for (int i = 0; i < N; i++) {
    const double sw = std::sqrt(0.5 * N / count[ex.labels[i] > 0]);
    Xw.row(i) *= sw;
    yw.at<double>(i) = ex.labels[i] * sw;
  }
  const double lambda = kCheckRidge * cv::sum(Xw.mul(Xw))[0] / N;
  cv::Mat w;
  if (N <= Xw.cols) {
    cv::Mat K = Xw * Xw.t() + cv::Mat::eye(N, N, CV_64F) * lambda, alpha;
    cv::solve(K, yw, alpha, cv::DECOMP_CHOLESKY);
    w = Xw.t() * alpha;
  } else {
    cv::Mat G;
    cv::mulTransposed(Xw, G, true);
    G += cv::Mat::eye(G.size(), CV_64F) * lambda;
    cv::solve(G, Xw.t() * yw, w, cv::DECOMP_CHOLESKY);
  }
  return w;
}

// The score above which the check accepts: the one that separates the
// examples' scores with the fewest errors, each class weighing as much as the
// other, lowered if need be until kPass of the faces pass.
double acceptThreshold(const CheckExamples& ex, const cv::Mat& w) {
  // A good fit the check refuses costs a search with the detector in the next frame.
  constexpr double kPass = 0.98;
  std::vector<std::pair<double, double>> scores;
  double count[2] = {0, 0};
  for (size_t i = 0; i < ex.rows.size(); i++) {
    scores.push_back({ex.rows[i].dot(w.t()), ex.labels[i]});
    count[ex.labels[i] > 0]++;
  }
  std::sort(scores.begin(), scores.end());
  double err = 1, best = HUGE_VAL, threshold = scores[0].first - 1e-6;  // everything accepted: all negatives wrong
  for (size_t i = 0; i < scores.size(); i++) {
    if (err < best)
      best = err, threshold = i == 0 ? scores[0].first - 1e-6 : 0.5 * (scores[i - 1].first + scores[i].first);
    err += scores[i].second > 0 ? 1 / count[1] : -1 / count[0];
  }
  if (err < best) threshold = scores.back().first + 1e-6;
  std::vector<double> positive;
  for (const auto& sc : scores)
    if (sc.second > 0) positive.push_back(sc.first);
  return std::min(threshold, positive[(size_t)((1 - kPass) * positive.size())] - 1e-6);
}

}  // namespace

void TrainChecker(const std::vector<Face>& faces, const std::vector<Face>& distant,
                  const std::vector<cv::Mat>& nonFaces, Model& model) {
  // The check warps into a smaller copy of the reference shape: enough
  // pixels to tell a face, few enough to learn from a few thousand examples.
  constexpr double kCheckWidth = 60;
  FACEFIT::FCheck proto;
  modelwriter::MakePAW(standardised(model.rshape, kCheckWidth), model.triangles, proto._paw);
  proto._weights = cv::Mat::zeros(proto._paw._pixelCount, 1, CV_64F);
  FACEFIT::FCheck check;
  check = proto;
  model.checkers._fcheck = {proto};  // a placeholder, so the model loads
  FACEFIT::Tracker tracker;
  model.Load(tracker);
  CheckExamples ex{check, {}, {}};
  faceExamples(tracker, faces, ex);
  for (const Face& f : distant) faceItself(tracker, f, ex);
  elsewhereExamples(tracker, model, faces, nonFaces, ex);
  proto._weights = ridgeWeights(ex);
  proto._bias = -acceptThreshold(ex, proto._weights);
  model.checkers._fcheck = {proto};
}

}  // namespace facetrain
