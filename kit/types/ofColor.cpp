/*
 * Converts float components to clamped 8-bit channels and defines the named colour constants,
 * equality and stream output. Every constructor and the gray set overload pass through the
 * four-value set, so clamping happens in one place.
 */
#include "ofColor.h"

#include <algorithm>
#include <cmath>

namespace {
// Truncates rather than rounds: 12.9 becomes 12, -3 becomes 0 and 300 becomes 255.
unsigned char component(float v) {
  if (!(v > 0)) return 0;  // also not-a-number
  return static_cast<unsigned char>(std::min(v, 255.0f));
}
}  // namespace

const ofColor ofColor::white(255, 255, 255);
const ofColor ofColor::black(0, 0, 0);
const ofColor ofColor::red(255, 0, 0);
const ofColor ofColor::green(0, 255, 0);
const ofColor ofColor::blue(0, 0, 255);
const ofColor ofColor::cyan(0, 255, 255);
const ofColor ofColor::magenta(255, 0, 255);
const ofColor ofColor::yellow(255, 255, 0);
const ofColor ofColor::gray(128, 128, 128);

ofColor::ofColor(float gray, float alpha) { set(gray, alpha); }

ofColor::ofColor(float r, float g, float b, float a) { set(r, g, b, a); }

void ofColor::set(float gray, float alpha) { set(gray, gray, gray, alpha); }

void ofColor::set(float red, float green, float blue, float alpha) {
  r = component(red);
  g = component(green);
  b = component(blue);
  a = component(alpha);
}

bool ofColor::operator==(const ofColor& other) const {
  return r == other.r && g == other.g && b == other.b && a == other.a;
}

// Channels are cast to int so they print as numbers rather than characters, e.g. "255, 0, 0, 255"
// for red.
std::ostream& operator<<(std::ostream& out, const ofColor& color) {
  return out << int(color.r) << ", " << int(color.g) << ", " << int(color.b) << ", " << int(color.a);
}
