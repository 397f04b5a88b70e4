#include "ofMath.h"
#include "ofMatrix4x4.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 rotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 rotY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 rotZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) out[i][j] += a[i][k] * b[k][j];
  return out;
}

ofMatrix4x4 poseRotation(double pitch, double yaw, double roll) {
  ofMatrix4x4 m;
  m.makeRotationMatrix(ofRadToDeg(float(pitch)), ofVec3f(1, 0, 0), ofRadToDeg(float(yaw)), ofVec3f(0, 1, 0),
                       ofRadToDeg(float(roll)), ofVec3f(0, 0, 1));
  return m;
}

// What glMultMatrixf(M) followed by drawing point p does, written from the GL
// definition: both matrices are column-major arrays (element (row, col) at
// [col * 4 + row]), the current matrix C becomes C x M, and a vertex p is
// transformed as (C x M) x p with p a column (x, y, z, 1).
ofVec3f glTransform(const float* C, const float* M, const ofVec3f& p) {
  float CM[16];
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      CM[c * 4 + r] = 0;
      for (int k = 0; k < 4; k++) CM[c * 4 + r] += C[k * 4 + r] * M[c * 4 + k];
    }
  float v[4] = {p.x, p.y, p.z, 1}, out[4];
  for (int r = 0; r < 4; r++)
    out[r] = CM[0 * 4 + r] * v[0] + CM[1 * 4 + r] * v[1] + CM[2 * 4 + r] * v[2] + CM[3 * 4 + r] * v[3];
  return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

void expectNear(const ofVec3f& a, const ofVec3f& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST(MatrixTest, ThreeAngleRotationIsRzRyRxForColumnVectors) {
  const double cases[][3] = {
      {0.3, 0, 0}, {0, 0.4, 0}, {0, 0, -0.5}, {0.2, -0.3, 0.4}, {-1.1, 0.7, 2.5}, {M_PI / 2, 0, M_PI / 2},
  };
  for (const auto& a : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << a[0] << " yaw " << a[1] << " roll " << a[2]);
    const Mat3 expected = rotZ(a[2]) * rotY(a[1]) * rotX(a[0]);
    ofMatrix4x4 m = poseRotation(a[0], a[1], a[2]);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) EXPECT_NEAR(m(r, c), expected[r][c], 2e-6) << "(" << r << ", " << c << ")";
    // Only the rotation block is set.
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(m(i, 3), 0.0f);
      EXPECT_EQ(m(3, i), 0.0f);
    }
    EXPECT_EQ(m(3, 3), 1.0f);
  }
}

TEST(MatrixTest, PitchAndRollOfNinetyDegreesTurnXToY) {
  ofMatrix4x4 m = poseRotation(M_PI / 2, 0, M_PI / 2);
  expectNear(m * ofVec3f(1, 0, 0), ofVec3f(0, 1, 0));
  // The reverse order (the tracker's Rx * Ry * Rz) would give (0, 0, 1).
  EXPECT_NEAR((rotX(M_PI / 2) * rotZ(M_PI / 2))[2][0], 1.0, 1e-12);
}

TEST(MatrixTest, MemoryLayoutIsWhatTheGlStackApplies) {
  ofMatrix4x4 m = poseRotation(0.2, -0.6, 1.3);
  m(0, 3) = 5;  // translation
  m(1, 3) = -7;
  m(2, 3) = 2;
  const float* p = m.getPtr();
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(p[c * 4 + r], m(r, c));
  EXPECT_EQ(p[12], 5.0f);
  EXPECT_EQ(p[13], -7.0f);
  EXPECT_EQ(p[14], 2.0f);

  // Multiplied onto a current translation, the matrix acts on points first.
  ofMatrix4x4 current;
  current(0, 3) = 100;
  current(1, 3) = 50;
  const ofVec3f points[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, -2, 3}};
  for (const ofVec3f& x : points) {
    ofVec3f gl = glTransform(current.getPtr(), m.getPtr(), x);
    expectNear(gl, ofVec3f(100, 50, 0) + m * x, 1e-4f);
  }
}

TEST(MatrixTest, PostMultIsTheColumnProduct) {
  ofMatrix4x4 m = poseRotation(-0.4, 0.9, 0.25);
  ofVec3f x(0.3f, -1.2f, 2.0f);
  ofVec3f expected(m(0, 0) * x.x + m(0, 1) * x.y + m(0, 2) * x.z, m(1, 0) * x.x + m(1, 1) * x.y + m(1, 2) * x.z,
                   m(2, 0) * x.x + m(2, 1) * x.y + m(2, 2) * x.z);
  expectNear(m.postMult(x), expected);
  expectNear(m * x, expected);
  // Rotations keep lengths.
  EXPECT_NEAR((m * x).length(), x.length(), 1e-5f);
}

TEST(MatrixTest, SingleRotationAndIdentity) {
  ofMatrix4x4 m;
  EXPECT_TRUE(m.isIdentity());
  m.makeRotationMatrix(90, ofVec3f(0, 0, 2));  // the axis need not be unit length
  EXPECT_FALSE(m.isIdentity());
  expectNear(m * ofVec3f(1, 0, 0), ofVec3f(0, 1, 0));
  m.makeRotationMatrix(45, ofVec3f(0, 0, 0));  // no axis: no rotation
  EXPECT_TRUE(m.isIdentity());
  m.makeRotationMatrix(0, ofVec3f(1, 0, 0), 0, ofVec3f(0, 1, 0), 0, ofVec3f(0, 0, 1));
  EXPECT_TRUE(m.isIdentity());
  m(2, 1) = 3;
  m.makeIdentityMatrix();
  EXPECT_TRUE(m.isIdentity());
}
