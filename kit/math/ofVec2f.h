/*
 * A two-float vector with component-wise arithmetic against vectors and scalars, plus length, dot
 * product, rotation and interpolation. Each binary operator returns a new value, and each compound
 * form changes this vector and returns it. ofVec3f is only declared ahead here; the conversion
 * from it is defined in ofVec3f.h, where that class is complete.
 */
#pragma once

#include <cmath>
#include <ostream>

class ofVec3f;

// A 2D point or direction in floats.
class ofVec2f {
 public:
  float x = 0, y = 0;

  ofVec2f() = default;
  ofVec2f(float x, float y) : x(x), y(y) {}
  ofVec2f(const ofVec3f& v);  // drops z

  void set(float px, float py) {
    x = px;
    y = py;
  }

  // Every index other than 0 gives y; there is no range check.
  float& operator[](int i) { return i == 0 ? x : y; }
  float operator[](int i) const { return i == 0 ? x : y; }
  float* getPtr() { return &x; }
  const float* getPtr() const { return &x; }

  // Exact float comparison with no tolerance.
  bool operator==(const ofVec2f& v) const { return x == v.x && y == v.y; }
  bool operator!=(const ofVec2f& v) const { return !(*this == v); }

  ofVec2f operator+(const ofVec2f& v) const { return {x + v.x, y + v.y}; }
  ofVec2f operator-(const ofVec2f& v) const { return {x - v.x, y - v.y}; }
  // Component-wise product, not a dot product: (2, 3) * (4, 5) is (8, 15).
  ofVec2f operator*(const ofVec2f& v) const { return {x * v.x, y * v.y}; }
  ofVec2f operator/(const ofVec2f& v) const { return {x / v.x, y / v.y}; }
  ofVec2f operator+(float f) const { return {x + f, y + f}; }
  ofVec2f operator-(float f) const { return {x - f, y - f}; }
  ofVec2f operator*(float f) const { return {x * f, y * f}; }
  ofVec2f operator/(float f) const { return {x / f, y / f}; }
  ofVec2f operator-() const { return {-x, -y}; }

  ofVec2f& operator+=(const ofVec2f& v) {
    x += v.x;
    y += v.y;
    return *this;
  }
  ofVec2f& operator-=(const ofVec2f& v) {
    x -= v.x;
    y -= v.y;
    return *this;
  }
  ofVec2f& operator*=(const ofVec2f& v) {
    x *= v.x;
    y *= v.y;
    return *this;
  }
  ofVec2f& operator/=(const ofVec2f& v) {
    x /= v.x;
    y /= v.y;
    return *this;
  }
  ofVec2f& operator+=(float f) {
    x += f;
    y += f;
    return *this;
  }
  ofVec2f& operator-=(float f) {
    x -= f;
    y -= f;
    return *this;
  }
  ofVec2f& operator*=(float f) {
    x *= f;
    y *= f;
    return *this;
  }
  ofVec2f& operator/=(float f) {
    x /= f;
    y /= f;
    return *this;
  }

  float length() const { return std::sqrt(x * x + y * y); }
  float lengthSquared() const { return x * x + y * y; }
  float distance(const ofVec2f& v) const { return (*this - v).length(); }
  float dot(const ofVec2f& v) const { return x * v.x + y * v.y; }

  // A zero vector stays zero instead of turning into NaNs.
  ofVec2f getNormalized() const {
    float l = length();
    return l > 0 ? ofVec2f(x / l, y / l) : *this;
  }
  ofVec2f& normalize() { return *this = getNormalized(); }

  // Counter-clockwise in a y-up frame (clockwise on a y-down screen), degrees.
  ofVec2f getRotated(float degrees) const {
    // The factor is pi / 180. Rotating (1, 0) by 90 gives about (0, 1).
    float a = degrees * 0.017453292519943295f;
    float c = std::cos(a), s = std::sin(a);
    return {x * c - y * s, x * s + y * c};
  }
  ofVec2f& rotate(float degrees) { return *this = getRotated(degrees); }

  // The point at fraction p of the way to v (p = 0 gives this point).
  ofVec2f getInterpolated(const ofVec2f& v, float p) const { return *this + (v - *this) * p; }
};

// Scalar-on-the-left forms, so that 2 * v and 1 + v work like v * 2 and v + 1.
inline ofVec2f operator*(float f, const ofVec2f& v) { return v * f; }
inline ofVec2f operator+(float f, const ofVec2f& v) { return v + f; }

// Prints "x, y" with no trailing newline.
inline std::ostream& operator<<(std::ostream& os, const ofVec2f& v) { return os << v.x << ", " << v.y; }
