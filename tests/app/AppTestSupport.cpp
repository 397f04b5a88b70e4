#include "AppTestSupport.h"

#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

XvfbServer::XvfbServer(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) display = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void PatternSource::colourAt(int x, int y, unsigned char rgb[3]) {
  static const unsigned char quadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const unsigned char* q = quadrant[(y >= 240 ? 2 : 0) + (x >= 320 ? 1 : 0)];
  for (int k = 0; k < 3; k++) rgb[k] = q[k];
}

bool PatternSource::nextFrame(ofPixels& frame) {
  if (!frame.isAllocated() || frame.getWidth() != 640 || frame.getHeight() != 480 || frame.getNumChannels() != 3)
    frame.allocate(640, 480, 3);
  unsigned char* p = frame.getPixels();
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++, p += 3) colourAt(x, y, p);
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string testTreePath(const std::string& name) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = n > 0 ? std::string(exe, size_t(n)) : "./x";
  return folder.substr(0, folder.find_last_of('/') + 1) + name;
}

std::string screenshotPath(const std::string& name) { return testTreePath("kitgl-png/" + name + ".png"); }
