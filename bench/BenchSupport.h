// What the benchmarks report beside their times, so that a run on a busy
// machine can still be read: the machine's load and a thread's or the
// process's CPU time; and OpenCV's thread count for one benchmark.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <opencv2/core/utility.hpp>

namespace benchsupport {

// The one-minute load average of /proc/loadavg; -1 where it cannot be read.
inline double LoadAverage() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// The time of `clock` in milliseconds.
inline double ClockMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The calling thread's CPU time in milliseconds.
inline double ThreadCpuMs() { return ClockMs(CLOCK_THREAD_CPUTIME_ID); }

// The CPU time of all the process's threads (OpenCV's pool among them) in milliseconds.
inline double ProcessCpuMs() { return ClockMs(CLOCK_PROCESS_CPUTIME_ID); }

// OpenCV's parallel loops get `threads` threads while it lives (and the
// counter "threads" says so); the count before comes back after.
class CvThreads {
 public:
  CvThreads(benchmark::State& state, int threads) : previous_(cv::getNumThreads()) {
    cv::setNumThreads(threads);
    state.counters["threads"] = cv::getNumThreads();
  }
  ~CvThreads() { cv::setNumThreads(previous_); }
  CvThreads(const CvThreads&) = delete;
  CvThreads& operator=(const CvThreads&) = delete;

 private:
  const int previous_;
};

// The counter "load": the load average at the end of the run (`state` the benchmark's).
inline void ReportLoad(benchmark::State& state) { state.counters["load"] = LoadAverage(); }

// The value below which a share p (0..1) of `v` lies; v not empty.
inline double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Counters name_p50, name_p99 and name_max of `v` (not empty).
inline void ReportSpread(benchmark::State& state, const char* name, const std::vector<double>& v) {
  const std::string n(name);
  state.counters[n + "_p50"] = Percentile(v, 0.5);
  state.counters[n + "_p99"] = Percentile(v, 0.99);
  state.counters[n + "_max"] = *std::max_element(v.begin(), v.end());
}

}  // namespace benchsupport
