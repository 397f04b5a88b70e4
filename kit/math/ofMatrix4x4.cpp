/*
 * Implements storage, the identity test, axis-angle rotations and the point transform for the
 * matrix. Rotations go through quaternions in double precision: axisAngle builds one per rotation,
 * the Hamilton product composes them, and setRotation writes the result into the upper-left 3 x 3
 * of an identity matrix. Elements are reached through operator()(row, col), which maps to the
 * column-major array.
 */
#include "ofMatrix4x4.h"

#include <cmath>
#include <cstring>

namespace {

// A rotation quaternion (w, x, y, z) in double precision.
struct Quat {
  double w, x, y, z;
};

// Dividing the sine by the axis length normalises the axis, so any non-zero axis gives a unit
// quaternion. For example, 180 degrees about (0, 0, 2) gives about (0, 0, 0, 1).
Quat axisAngle(float degrees, const ofVec3f& axis) {
  double len = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
  if (len == 0) return {1, 0, 0, 0};
  double half = degrees * (M_PI / 180.0) * 0.5;
  double s = std::sin(half) / len;
  return {std::cos(half), axis.x * s, axis.y * s, axis.z * s};
}

// Hamilton product: rotating by (a * b) rotates by b first, then by a.
Quat operator*(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

void setRotation(ofMatrix4x4& m, const Quat& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  // Starting from the identity clears the translation column and bottom row; only the 3 x 3 block
  // is overwritten.
  m.makeIdentityMatrix();
  m(0, 0) = float(1 - 2 * (y * y + z * z));
  m(0, 1) = float(2 * (x * y - w * z));
  m(0, 2) = float(2 * (x * z + w * y));
  m(1, 0) = float(2 * (x * y + w * z));
  m(1, 1) = float(1 - 2 * (x * x + z * z));
  m(1, 2) = float(2 * (y * z - w * x));
  m(2, 0) = float(2 * (x * z - w * y));
  m(2, 1) = float(2 * (y * z + w * x));
  m(2, 2) = float(1 - 2 * (x * x + y * y));
}

}  // namespace

ofMatrix4x4::ofMatrix4x4(const float* columnMajor) { std::memcpy(m, columnMajor, sizeof m); }

void ofMatrix4x4::makeIdentityMatrix() {
  // i % 5 == 0 picks indices 0, 5, 10 and 15, which are the diagonal.
  for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

bool ofMatrix4x4::isIdentity() const {
  for (int i = 0; i < 16; i++)
    if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

void ofMatrix4x4::makeRotationMatrix(float angle, const ofVec3f& axis) { setRotation(*this, axisAngle(angle, axis)); }

void ofMatrix4x4::makeRotationMatrix(float angle1, const ofVec3f& axis1, float angle2, const ofVec3f& axis2,
                                     float angle3, const ofVec3f& axis3) {
  // angle1's quaternion is rightmost in the product, so its rotation is applied to a point first.
  setRotation(*this, axisAngle(angle3, axis3) * axisAngle(angle2, axis2) * axisAngle(angle1, axis1));
}

ofVec3f ofMatrix4x4::postMult(const ofVec3f& v) const {
  const ofMatrix4x4& M = *this;
  float w = M(3, 0) * v.x + M(3, 1) * v.y + M(3, 2) * v.z + M(3, 3);
  // When w is zero the division is skipped and the undivided x, y, z are returned instead of
  // infinities.
  float d = w != 0 ? 1.0f / w : 1.0f;
  return {(M(0, 0) * v.x + M(0, 1) * v.y + M(0, 2) * v.z + M(0, 3)) * d,
          (M(1, 0) * v.x + M(1, 1) * v.y + M(1, 2) * v.z + M(1, 3)) * d,
          (M(2, 0) * v.x + M(2, 1) * v.y + M(2, 2) * v.z + M(2, 3)) * d};
}

std::ostream& operator<<(std::ostream& os, const ofMatrix4x4& m) {
  for (int r = 0; r < 4; r++) {
    // Rows are printed one per line, separated by newlines, with no newline after the last.
    os << m(r, 0) << ", " << m(r, 1) << ", " << m(r, 2) << ", " << m(r, 3);
    if (r < 3) os << "\n";
  }
  return os;
}
