#include "ofMath.h"

#include <cmath>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

void ofSeedRandom() {
  timeval now;
  gettimeofday(&now, nullptr);
  // Mix the microseconds and the pid so that two runs in the same second differ.
  unsigned seed = unsigned(now.tv_sec) ^ (unsigned(now.tv_usec) << 12) ^ (unsigned(getpid()) << 3);
  srand(seed);
}

void ofSeedRandom(int seed) { srand(unsigned(seed)); }

namespace {
std::function<double()>& randomSource() {
  static std::function<double()> source;
  return source;
}

// Uniform in [0, 1). RAND_MAX + 1 keeps the generator's draw below 1.
double unitRandom() { return randomSource() ? randomSource()() : rand() / (RAND_MAX + 1.0); }
}  // namespace

void ofSetRandomSource(std::function<double()> unit) { randomSource() = std::move(unit); }

float ofRandom(float max) {
  // The float product can round up to max for large values, so that case
  // falls back to the bound's predecessor.
  float r = float(max * unitRandom());
  if (max > 0 && r >= max) r = std::nextafter(max, 0.0f);
  return r;
}

float ofRandom(float a, float b) {
  float lo = a < b ? a : b;
  float hi = a < b ? b : a;
  if (lo == hi) return a;
  float r = lo + float((double(hi) - lo) * unitRandom());
  if (r >= hi) r = std::nextafter(hi, lo);
  return r;
}

float ofMap(float value, float inputMin, float inputMax, float outputMin, float outputMax, bool clamp) {
  if (std::fabs(inputMin - inputMax) < 1.19209290e-07f) return outputMin;
  float out = (value - inputMin) / (inputMax - inputMin) * (outputMax - outputMin) + outputMin;
  if (clamp) {
    if (std::isnan(out)) return outputMin;
    out = ofClamp(out, outputMin, outputMax);
  }
  return out;
}

float ofClamp(float value, float min, float max) {
  if (min > max) std::swap(min, max);
  return value < min ? min : value > max ? max : value;
}

float ofLerp(float start, float stop, float amt) { return start + (stop - start) * amt; }

float ofRadToDeg(float radians) { return float(radians * RAD_TO_DEG); }
float ofDegToRad(float degrees) { return float(degrees * DEG_TO_RAD); }
