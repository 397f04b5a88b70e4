/*
 * Provides microsecond timing from CLOCK_MONOTONIC, an elapsed-time counter with a resettable
 * origin and a replaceable source for tests, and a sleep that resumes after interrupts.
 */
#include "ofUtils.h"

#include <time.h>

#include <utility>

namespace {

unsigned long long monotonicMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Converts seconds and nanoseconds to microseconds: 2 s and 1,500,000 ns give 2,001,500.
  return (unsigned long long)now.tv_sec * 1000000ULL + (unsigned long long)now.tv_nsec / 1000ULL;
}

// Start of the elapsed-time clock: the first use, until a reset.
unsigned long long& startMicros() {
  static unsigned long long start = monotonicMicros();
  return start;
}

std::function<unsigned long long()>& timeSource() {
  static std::function<unsigned long long()> source;
  return source;
}

}  // namespace

unsigned long long ofGetElapsedTimeMicros() {
  // An installed source bypasses the start time entirely, so a reset has no visible effect until
  // the source is emptied.
  if (timeSource()) return timeSource()();
  return monotonicMicros() - startMicros();
}
unsigned long long ofGetElapsedTimeMillis() { return ofGetElapsedTimeMicros() / 1000ULL; }
void ofResetElapsedTimeCounter() { startMicros() = monotonicMicros(); }
void ofSetElapsedTimeSource(std::function<unsigned long long()> micros) { timeSource() = std::move(micros); }

unsigned long long ofGetSystemTimeMicros() { return monotonicMicros(); }

void ofSleepMillis(int millis) {
  if (millis <= 0) return;
  // 1500 ms splits into 1 s and 500,000,000 ns.
  timespec wait{millis / 1000, (millis % 1000) * 1000000L};
  // Sleep the whole time even when a signal interrupts it.
  while (nanosleep(&wait, &wait) != 0) {
  }
}
