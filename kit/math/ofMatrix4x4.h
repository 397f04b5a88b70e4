#pragma once

#include "ofVec3f.h"

#include <ostream>

// A 4 x 4 transform in floats.
//
// Convention, used by every member: the matrix M acts on column vectors,
// p' = M * p, exactly as the GL matrix stack applies a matrix. operator()(row, col)
// is the element M(row, col) of that column-vector matrix, and getPtr() returns
// the 16 elements in GL's column-major order (ptr[col * 4 + row] = M(row, col),
// translation in ptr[12..14]), so glMultMatrixf(m.getPtr()) makes the current GL
// matrix C become C * M: points drawn afterwards are transformed by M first.
class ofMatrix4x4 {
 public:
  ofMatrix4x4() { makeIdentityMatrix(); }
  // 16 elements in GL's column-major order.
  explicit ofMatrix4x4(const float* columnMajor);

  void makeIdentityMatrix();
  bool isIdentity() const;

  // Rotation by angle degrees about axis (right-handed; a zero axis gives the identity).
  void makeRotationMatrix(float angle, const ofVec3f& axis);
  // The three axis-angle rotations, the first applied first:
  // M = R(angle3, axis3) * R(angle2, axis2) * R(angle1, axis1).
  // With (pitch, x), (yaw, y), (roll, z) that is Rz(roll) * Ry(yaw) * Rx(pitch).
  void makeRotationMatrix(float angle1, const ofVec3f& axis1, float angle2, const ofVec3f& axis2, float angle3,
                          const ofVec3f& axis3);

  float& operator()(int row, int col) { return m[col * 4 + row]; }
  float operator()(int row, int col) const { return m[col * 4 + row]; }
  float* getPtr() { return m; }
  const float* getPtr() const { return m; }

  // M * (v, 1), divided by the resulting w: the point as the GL stack would move it.
  ofVec3f postMult(const ofVec3f& v) const;
  ofVec3f operator*(const ofVec3f& v) const { return postMult(v); }

 private:
  float m[16];
};

std::ostream& operator<<(std::ostream& os, const ofMatrix4x4& m);
