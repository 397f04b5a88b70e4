#pragma once

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

// The value as the standard stream writes it (floats: up to six significant digits).
template <typename T>
std::string ofToString(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The value in fixed notation with that many digits after the point.
template <typename T>
std::string ofToString(const T& value, int precision) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(precision) << value;
  return out.str();
}

// Milliseconds and microseconds since the start of the program or the last reset
// (a monotonic clock).
unsigned long long ofGetElapsedTimeMillis();
unsigned long long ofGetElapsedTimeMicros();
void ofResetElapsedTimeCounter();
// For tests: while set, the elapsed-time clock reads `micros` (microseconds since
// the start) in place of the monotonic clock; an empty function restores it.
void ofSetElapsedTimeSource(std::function<unsigned long long()> micros);

// A monotonic clock with an arbitrary origin.
unsigned long long ofGetSystemTimeMicros();

void ofSleepMillis(int millis);
