// The program itself, started as a user would, with a recording of the
// synthetic face as its camera: it tracks the face, calibrates on it, and
// ends on a termination signal with status 0. A path with nothing to play
// ends it at once.
#include "AppTestSupport.h"
#include "KitGL.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Starts `exe` with FACE_INSTALLATION_FRAMES=frames (and DISPLAY when given),
// its standard output and error going to `output`.
pid_t Start(const std::string& frames, const std::string& display, const std::string& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("FACE_INSTALLATION_FRAMES", frames.c_str(), 1);
    if (display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display.c_str(), 1);
    execl(FACE_INSTALLATION_EXE, FACE_INSTALLATION_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The screen's pixel (x, y) as the X server shows it, 0xRRGGBB.
unsigned long ScreenPixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

}  // namespace

constexpr std::chrono::seconds kPanelWait(240);

TEST(RecordedInputTest, TheProgramTracksAndCalibratesOnARecordingOfTheFace) {
  testsupport::TempDir dir;
  const std::string video = dir.file("face.avi");
  ASSERT_EQ(std::system((std::string(MAKE_FACE_VIDEO_EXE) + " " + video).c_str()), 0);
  XvfbServer x(1920, 1200);
  ASSERT_TRUE(x.running());
  Display* display = XOpenDisplay(x.name().c_str());
  ASSERT_NE(display, nullptr);

  const pid_t program = Start(video, x.name(), dir.file("output"));
  ASSERT_GT(program, 0);
  // The debug panel, translucent red at (160, 80) to (610, 530), appears once
  // the face has been found for 31 updates in a row.
  // Waiting for the panel, not timing it: the bound only ends a broken run
  // with its output before CTest's limit ends it without.
  bool panel = false;
  const auto end = std::chrono::steady_clock::now() + kPanelWait;
  while (!panel && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const unsigned long p = ScreenPixel(display, 600, 520);
    panel = (p >> 16) > 120 && ((p >> 8) & 0xff) < 10 && (p & 0xff) < 10;
  }
  XCloseDisplay(display);
  kill(program, SIGTERM);
  EXPECT_EQ(WaitForExit(program), 0);
  EXPECT_TRUE(panel) << "no debug panel within " << kPanelWait.count() << " s:\n" << readFile(dir.file("output"));
  EXPECT_NE(readFile(dir.file("output")).find("\n0: recorded input " + video + "\n"), std::string::npos)
      << readFile(dir.file("output"));
}

// A missing path, or a single image too large to play (refused by its
// header's size, without decoding it): one line and status 1, before any window.
TEST(RecordedInputTest, NothingToPlayEndsTheProgramWithStatusOne) {
  testsupport::TempDir dir;
  const std::string missing = dir.file("no-such-recording.mp4");
  const std::string large = dir.file("large.png");
  ASSERT_TRUE(testsupport::WriteBlackPng(large, 8001, 8001));
  const struct {
    std::string frames, output;
  } cases[] = {
      {missing, "[ error ] ofRecordedFrameSource: no such file or folder: " + missing + "\n"},
      {large, "[ error ] ofRecordedFrameSource: " + large +
                  " is 8001 x 8001 pixels, more than the 64 megapixels recorded input plays\n"},
  };
  for (const auto& c : cases) {
    const pid_t program = Start(c.frames, "", dir.file("output"));
    ASSERT_GT(program, 0);
    EXPECT_EQ(WaitForExit(program), 1) << c.frames;
    EXPECT_EQ(readFile(dir.file("output")), c.output);
  }
}
