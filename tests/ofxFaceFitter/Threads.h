// Helpers for the tests that start, wait for and stop the threaded tracker.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ofxFaceFitterThreaded.h"

namespace wrappertest {

// The entries of /proc/self/task: one a thread of this process.
inline int ThreadCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') count++;
    closedir(d);
  }
  return count;
}

// Polls until `done` holds, for at most `seconds`.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace wrappertest
