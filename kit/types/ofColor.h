/*
 * Declares an RGBA colour of four 8-bit channels with clamping constructors and setters, equality
 * over all four channels, and shared named constants.
 */
#pragma once

#include <ostream>

// An 8-bit colour; components 0-255, alpha 255 is opaque.
class ofColor {
 public:
  ofColor() = default;
  // Values outside 0-255 are clamped.
  ofColor(float gray, float alpha = 255);
  ofColor(float r, float g, float b, float a = 255);

  void set(float gray, float alpha = 255);
  void set(float r, float g, float b, float a = 255);

  bool operator==(const ofColor& other) const;
  bool operator!=(const ofColor& other) const { return !(*this == other); }

  // A default-constructed colour is opaque white.
  unsigned char r = 255, g = 255, b = 255, a = 255;

  static const ofColor white, black, red, green, blue, cyan, magenta, yellow, gray;
};

std::ostream& operator<<(std::ostream& out, const ofColor& color);
