/*
 * The three-float counterpart of ofVec2f, with the same component-wise operators plus the cross
 * product. It also defines ofVec2f's conversion from ofVec3f, which needs this class complete.
 * ofPoint is another name for the same type.
 */
#pragma once

#include "ofVec2f.h"

#include <cmath>
#include <ostream>

// A 3D point or direction in floats.
class ofVec3f {
 public:
  float x = 0, y = 0, z = 0;

  ofVec3f() = default;
  // z defaults to 0, so a 2D point can be built with two arguments.
  ofVec3f(float x, float y, float z = 0) : x(x), y(y), z(z) {}
  ofVec3f(const ofVec2f& v) : x(v.x), y(v.y), z(0) {}  // z = 0

  void set(float px, float py, float pz = 0) {
    x = px;
    y = py;
    z = pz;
  }

  // Indices other than 0 and 1 give z; there is no range check.
  float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  float* getPtr() { return &x; }
  const float* getPtr() const { return &x; }

  // Exact float comparison with no tolerance.
  bool operator==(const ofVec3f& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const ofVec3f& v) const { return !(*this == v); }

  ofVec3f operator+(const ofVec3f& v) const { return {x + v.x, y + v.y, z + v.z}; }
  ofVec3f operator-(const ofVec3f& v) const { return {x - v.x, y - v.y, z - v.z}; }
  ofVec3f operator*(const ofVec3f& v) const { return {x * v.x, y * v.y, z * v.z}; }
  ofVec3f operator/(const ofVec3f& v) const { return {x / v.x, y / v.y, z / v.z}; }
  ofVec3f operator+(float f) const { return {x + f, y + f, z + f}; }
  ofVec3f operator-(float f) const { return {x - f, y - f, z - f}; }
  ofVec3f operator*(float f) const { return {x * f, y * f, z * f}; }
  ofVec3f operator/(float f) const { return {x / f, y / f, z / f}; }
  ofVec3f operator-() const { return {-x, -y, -z}; }

  ofVec3f& operator+=(const ofVec3f& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  ofVec3f& operator-=(const ofVec3f& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  ofVec3f& operator*=(const ofVec3f& v) {
    x *= v.x;
    y *= v.y;
    z *= v.z;
    return *this;
  }
  ofVec3f& operator/=(const ofVec3f& v) {
    x /= v.x;
    y /= v.y;
    z /= v.z;
    return *this;
  }
  ofVec3f& operator+=(float f) {
    x += f;
    y += f;
    z += f;
    return *this;
  }
  ofVec3f& operator-=(float f) {
    x -= f;
    y -= f;
    z -= f;
    return *this;
  }
  ofVec3f& operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
  }
  ofVec3f& operator/=(float f) {
    x /= f;
    y /= f;
    z /= f;
    return *this;
  }

  float length() const { return std::sqrt(x * x + y * y + z * z); }
  float lengthSquared() const { return x * x + y * y + z * z; }
  float distance(const ofVec3f& v) const { return (*this - v).length(); }
  float dot(const ofVec3f& v) const { return x * v.x + y * v.y + z * v.z; }
  // Right-handed: (1, 0, 0) crossed with (0, 1, 0) gives (0, 0, 1). Swapping the operands flips
  // the sign.
  ofVec3f getCrossed(const ofVec3f& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
  // Replaces this vector with the cross product and returns it.
  ofVec3f& cross(const ofVec3f& v) { return *this = getCrossed(v); }

  // A zero vector stays zero instead of turning into NaNs.
  ofVec3f getNormalized() const {
    float l = length();
    return l > 0 ? ofVec3f(x / l, y / l, z / l) : *this;
  }
  ofVec3f& normalize() { return *this = getNormalized(); }

  // The point at fraction p of the way to v (p = 0 gives this point).
  ofVec3f getInterpolated(const ofVec3f& v, float p) const { return *this + (v - *this) * p; }
};

// ofPoint is the same type as ofVec3f, so the two convert freely.
typedef ofVec3f ofPoint;

// Defined here because reading v's members needs ofVec3f to be complete.
inline ofVec2f::ofVec2f(const ofVec3f& v) : x(v.x), y(v.y) {}

// Scalar-on-the-left forms matching v * f and v + f.
inline ofVec3f operator*(float f, const ofVec3f& v) { return v * f; }
inline ofVec3f operator+(float f, const ofVec3f& v) { return v + f; }

// Prints "x, y, z" with no trailing newline.
inline std::ostream& operator<<(std::ostream& os, const ofVec3f& v) { return os << v.x << ", " << v.y << ", " << v.z; }
