// How many threads this process runs, for the tests that start and stop the
// threaded tracker.
#pragma once

#include <dirent.h>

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

}  // namespace wrappertest
