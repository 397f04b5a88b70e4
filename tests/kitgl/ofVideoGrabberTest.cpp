// The camera grabber: fitting frames to the asked size, frames from a supplied
// source, the camera thread over a driver in memory (newest frame, a camera
// that fails and comes back), and device files that are no camera.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FakeCamera.h"
#include "KitGL.h"
#include "TestSupport.h"

namespace {

struct Rgb {
  int r, g, b;
};

Rgb pixelAt(const ofPixels& p, int x, int y) {
  std::size_t i = p.getPixelIndex(x, y);
  return {p[i], p[i + 1], p[i + 2]};
}

// A frame whose every pixel tells where it came from: r = x, g = y, b = 7.
ofPixels coordinateFrame(int w, int h) {
  ofPixels p;
  p.allocate(w, h, 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      std::size_t i = p.getPixelIndex(x, y);
      p[i] = (unsigned char)x, p[i + 1] = (unsigned char)y, p[i + 2] = 7;
    }
  return p;
}

// Hands out the frames it was given, one per nextFrame, then none.
class QueueSource : public ofVideoFrameSource {
 public:
  bool setup(int w, int h) override {
    askedWidth = w, askedHeight = h;
    return accept;
  }
  bool nextFrame(ofPixels& frame) override {
    if (frames.empty()) return false;
    frame = frames.front();
    frames.pop_front();
    return true;
  }
  std::vector<ofVideoDevice> listDevices() const override { return devices; }

  std::deque<ofPixels> frames;
  std::vector<ofVideoDevice> devices;
  bool accept = true;
  int askedWidth = 0, askedHeight = 0;
};

}  // namespace

// ---- Fitting a frame to the asked size ----

TEST(FitVideoFrame, SameSizeIsACopyAndChannelsBecomeRGB) {
  ofPixels src = coordinateFrame(8, 6);
  ofPixels dst;
  dst.allocate(8, 6, 3);
  ofFitVideoFrame(src.getPixels(), 8, 6, 3, 8 * 3, dst);
  EXPECT_EQ(0, std::memcmp(src.getPixels(), dst.getPixels(), src.size()));

  const unsigned char grey[4] = {10, 20, 30, 40};
  ofPixels g;
  g.allocate(2, 2, 3);
  ofFitVideoFrame(grey, 2, 2, 1, 2, g);
  Rgb p = pixelAt(g, 1, 1);
  EXPECT_EQ(p.r, 40);
  EXPECT_EQ(p.g, 40);
  EXPECT_EQ(p.b, 40);

  const unsigned char rgba[8] = {1, 2, 3, 200, 4, 5, 6, 100};
  ofPixels c;
  c.allocate(2, 1, 3);
  ofFitVideoFrame(rgba, 2, 1, 4, 8, c);
  p = pixelAt(c, 1, 0);
  EXPECT_EQ(p.r, 4);
  EXPECT_EQ(p.g, 5);
  EXPECT_EQ(p.b, 6);
}

TEST(FitVideoFrame, OtherSizesAreScaledToCoverAndCentred) {
  struct Case {
    int sw, sh, w, h;
    Rgb topLeft, bottomRight;  // source coordinates that land in the corners
  };
  const Case cases[] = {
      {16, 12, 8, 6, {0, 0, 7}, {14, 10, 7}},  // halved: every other pixel, a centre on a border takes the first
      {4, 3, 8, 6, {0, 0, 7}, {3, 2, 7}},      // doubled: pixels repeated
      {16, 9, 8, 6, {2, 0, 7}, {13, 8, 7}},    // wider: sides cropped
      {12, 12, 12, 6, {0, 3, 7}, {11, 8, 7}},  // taller: top and bottom cropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
    ofPixels src = coordinateFrame(c.sw, c.sh);
    ofPixels dst;
    dst.allocate(c.w, c.h, 3);
    ofFitVideoFrame(src.getPixels(), c.sw, c.sh, 3, c.sw * 3, dst);
    Rgb tl = pixelAt(dst, 0, 0), br = pixelAt(dst, c.w - 1, c.h - 1);
    EXPECT_EQ(tl.r, c.topLeft.r);
    EXPECT_EQ(tl.g, c.topLeft.g);
    EXPECT_EQ(br.r, c.bottomRight.r);
    EXPECT_EQ(br.g, c.bottomRight.g);
    EXPECT_EQ(br.b, 7);
  }
}

// Large frames, as recorded input brings them: every target pixel shows the
// source pixel under its centre (none of these sizes puts a centre on a
// border), whatever the channels.
TEST(FitVideoFrame, RecordedSizesTakeThePixelUnderEachCentre) {
  const struct {
    int sw, sh, channels;
  } cases[] = {{720, 528, 3}, {1280, 720, 3}, {4000, 3000, 3}, {1280, 720, 4}, {720, 528, 1}};
  const int w = 640, h = 480;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " with " << c.channels << " channels");
    // Each pixel tells where it came from: x and y in 12 bits each, over its channels.
    std::vector<unsigned char> src(std::size_t(c.sw) * c.sh * c.channels);
    for (int y = 0; y < c.sh; y++)
      for (int x = 0; x < c.sw; x++) {
        unsigned char* p = &src[(std::size_t(y) * c.sw + x) * c.channels];
        if (c.channels == 1) {
          p[0] = (unsigned char)(x + y);
          continue;
        }
        p[0] = (unsigned char)x, p[1] = (unsigned char)y, p[2] = (unsigned char)((x >> 8) | (y >> 8) << 4);
        if (c.channels == 4) p[3] = 99;
      }
    ofPixels dst;
    dst.allocate(w, h, 3);
    ofFitVideoFrame(src.data(), c.sw, c.sh, c.channels, std::size_t(c.sw) * c.channels, dst);
    const double scale = std::min(double(c.sw) / w, double(c.sh) / h);
    const double x0 = (c.sw - w * scale) / 2, y0 = (c.sh - h * scale) / 2;
    int wrong = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int sx = int(x0 + (x + 0.5) * scale), sy = int(y0 + (y + 0.5) * scale);
        const Rgb p = pixelAt(dst, x, y);
        const bool right = c.channels == 1 ? p.r == ((sx + sy) & 255) && p.g == p.r && p.b == p.r
                                           : p.r == (sx & 255) && p.g == (sy & 255) &&
                                                 p.b == ((sx >> 8) | (sy >> 8) << 4);
        if (!right && wrong++ == 0) ADD_FAILURE() << "(" << x << ", " << y << ") does not show (" << sx << ", " << sy << ")";
      }
    EXPECT_EQ(wrong, 0);
  }
}

// ---- Frames from a source ----

class GrabberWithSource : public kitgl::WindowTest {
 protected:
  void TearDown() override { ofSetDefaultVideoFrameSource(nullptr); }

  std::shared_ptr<QueueSource> source = std::make_shared<QueueSource>();
};

TEST_F(GrabberWithSource, FramesArriveAsRGBAtTheAskedSizeAndNewnessLastsOneUpdate) {
  ofVideoGrabber grabber;
  grabber.setFrameSource(source);
  ASSERT_TRUE(grabber.initGrabber(64, 48));
  EXPECT_EQ(source->askedWidth, 64);
  EXPECT_EQ(source->askedHeight, 48);
  EXPECT_TRUE(grabber.isInitialized());
  EXPECT_EQ(grabber.getWidth(), 64);
  EXPECT_EQ(grabber.getHeight(), 48);
  EXPECT_FALSE(grabber.isFrameNew());

  source->frames.push_back(coordinateFrame(64, 48));
  source->frames.push_back(coordinateFrame(128, 96));  // twice the size: halved
  grabber.update();
  EXPECT_TRUE(grabber.isFrameNew());
  const ofPixels& p = grabber.getPixelsRef();
  ASSERT_EQ(p.getWidth(), 64);
  ASSERT_EQ(p.getHeight(), 48);
  ASSERT_EQ(p.getNumChannels(), 3);
  EXPECT_EQ(pixelAt(p, 63, 47).r, 63);
  EXPECT_EQ(pixelAt(p, 63, 47).g, 47);
  EXPECT_EQ(grabber.getPixels(), p.getPixels());

  grabber.update();
  EXPECT_TRUE(grabber.isFrameNew());
  EXPECT_EQ(pixelAt(grabber.getPixelsRef(), 63, 47).r, 126) << "the first of the two under the pixel's centre";

  grabber.update();  // the source has nothing: the last frame stays
  EXPECT_FALSE(grabber.isFrameNew());
  EXPECT_EQ(pixelAt(grabber.getPixelsRef(), 63, 47).r, 126);
  EXPECT_EQ(grabber.getTextureReference().getWidth(), 64);
}

TEST_F(GrabberWithSource, DrawShowsTheFrameTextureInThePixelsGiven) {
  ofVideoGrabber grabber;
  grabber.setFrameSource(source);
  ASSERT_TRUE(grabber.initGrabber(64, 48));
  auto drawn = [&](auto draw) {
    ofClear(0, 0, 0, 255);
    ofSetColor(255);
    draw();
    return kitgl::ReadBack();
  };

  // Nothing is drawn before a frame has arrived.
  ofPixels out = drawn([&] { grabber.draw(10, 20); });
  EXPECT_EQ(pixelAt(out, 40, 40).b, 0);

  source->frames.push_back(coordinateFrame(64, 48));
  grabber.update();
  out = drawn([&] { grabber.draw(10, 20); });
  EXPECT_EQ(pixelAt(out, 9, 19).b, 0);
  Rgb first = pixelAt(out, 10, 20), last = pixelAt(out, 73, 67);
  EXPECT_EQ(first.r, 0);
  EXPECT_EQ(first.g, 0);
  EXPECT_EQ(first.b, 7);
  EXPECT_EQ(last.r, 63);
  EXPECT_EQ(last.g, 47);
  EXPECT_EQ(pixelAt(out, 74, 68).b, 0);

  out = drawn([&] { grabber.draw(0, 0, 32, 24); });  // half size
  EXPECT_EQ(pixelAt(out, 31, 23).b, 7);
  EXPECT_NEAR(pixelAt(out, 31, 23).r, 63, 2);
  EXPECT_EQ(pixelAt(out, 33, 25).b, 0);
}

TEST_F(GrabberWithSource, TheDefaultSourceServesLaterGrabbersAndListsItsDevices) {
  source->devices = {{0, "Test camera", "test", true}, {1, "Busy camera", "test", false}};
  ofSetDefaultVideoFrameSource(source);
  ofVideoGrabber grabber;
  std::vector<ofVideoDevice> devices = grabber.listDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].deviceName, "Busy camera");
  EXPECT_FALSE(devices[1].bAvailable);

  ASSERT_TRUE(grabber.initGrabber(64, 48));
  source->frames.push_back(coordinateFrame(64, 48));
  grabber.update();
  EXPECT_TRUE(grabber.isFrameNew());

  // The grabber's own source wins over the default.
  auto own = std::make_shared<QueueSource>();
  ofVideoGrabber other;
  other.setFrameSource(own);
  EXPECT_TRUE(other.listDevices().empty());
}

TEST_F(GrabberWithSource, RefusalsAndUnusableFramesAreLoggedOnce) {
  ofVideoGrabber grabber;
  grabber.setFrameSource(source);
  source->accept = false;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(grabber.initGrabber(64, 48));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kitgl::LineCount(log), 1) << log;
  EXPECT_NE(log.find("ofVideoGrabber"), std::string::npos) << log;
  EXPECT_FALSE(grabber.isInitialized());

  source->accept = true;
  ASSERT_TRUE(grabber.initGrabber(64, 48));
  ofPixels twoChannels;
  twoChannels.allocate(4, 4, 2);
  source->frames.push_back(twoChannels);
  testing::internal::CaptureStderr();
  grabber.update();
  log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(grabber.isFrameNew());
  EXPECT_EQ(kitgl::LineCount(log), 1) << log;

  testing::internal::CaptureStderr();
  EXPECT_FALSE(grabber.initGrabber(0, 48));
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kitgl::LineCount(log), 1) << log;
}

// ---- The camera thread, over a driver in memory ----

namespace {

// Updates until a new frame arrives (up to 5 s); its first byte, or -1.
int NextFrame(ofVideoGrabber& grabber) {
  for (int i = 0; i < 5000; i++) {
    grabber.update();
    if (grabber.isFrameNew()) return grabber.getPixelsRef()[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Waits (up to 5 s) until the camera has been opened `n` times in all.
bool WaitForOpens(kitgl::FakeCamera& camera, int n) {
  for (int i = 0; i < 5000 && camera.opens() < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return camera.opens() >= n;
}

}  // namespace

class GrabberWithCamera : public kitgl::WindowTest {
 protected:
  void SetUp() override {
    kitgl::WindowTest::SetUp();
    grabber.setDeviceCalls(camera);
    grabber.setRetryInterval(10);
  }

  // The camera gives 80 x 60; the grabber is asked for half that.
  std::shared_ptr<kitgl::FakeCamera> camera = std::make_shared<kitgl::FakeCamera>(80, 60);
  ofVideoGrabber grabber;
};

TEST_F(GrabberWithCamera, TheApplicationGetsTheNewestFrameNeverAQueuedOne) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(grabber.initGrabber(40, 30));
  ASSERT_TRUE(camera->waitIdle());
  EXPECT_EQ(grabber.getPixelsRef().getWidth(), 40);
  grabber.update();
  EXPECT_FALSE(grabber.isFrameNew());

  ASSERT_TRUE(camera->capture({10}));
  EXPECT_EQ(NextFrame(grabber), 10);

  // Three frames done at once (the ring turning over), then ten one by one
  // while the application is busy: what it gets next is the last of them,
  // once, and nothing older.
  for (int round = 0; round < 3; round++) {
    const unsigned char first = 20 + round * 10;
    ASSERT_TRUE(camera->capture({first, (unsigned char)(first + 1), (unsigned char)(first + 2)}));
    ASSERT_TRUE(camera->waitIdle());
    grabber.update();
    EXPECT_TRUE(grabber.isFrameNew());
    EXPECT_EQ(grabber.getPixelsRef()[0], first + 2);
    grabber.update();
    EXPECT_FALSE(grabber.isFrameNew());
  }
  for (unsigned char v = 100; v < 110; v++) {
    ASSERT_TRUE(camera->capture({v}));
    ASSERT_TRUE(camera->waitIdle());
  }
  grabber.update();
  EXPECT_TRUE(grabber.isFrameNew());
  EXPECT_EQ(grabber.getPixelsRef()[0], 109);
  const ofPixels& p = grabber.getPixelsRef();
  EXPECT_EQ(p[p.size() - 1], 109);  // the whole frame, not a part of it
  EXPECT_EQ(camera->opens(), 1);
  grabber.close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(GrabberWithCamera, AnUnpluggedCameraIsToldOnceKeepsItsLastFrameAndComesBack) {
  ASSERT_TRUE(grabber.initGrabber(40, 30));
  ASSERT_TRUE(camera->waitIdle());
  ASSERT_TRUE(camera->capture({50}));
  ASSERT_EQ(NextFrame(grabber), 50);

  testing::internal::CaptureStderr();
  camera->unplug();
  ASSERT_TRUE(WaitForOpens(*camera, 5));  // it keeps trying
  grabber.update();
  EXPECT_FALSE(grabber.isFrameNew());
  EXPECT_EQ(grabber.getPixelsRef()[0], 50);
  EXPECT_TRUE(grabber.getTextureReference().isAllocated());

  camera->plugIn();
  ASSERT_TRUE(camera->waitIdle());
  ASSERT_TRUE(camera->capture({60}));
  EXPECT_EQ(NextFrame(grabber), 60);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(kitgl::LineCount(log), 2) << log;
  EXPECT_NE(log.find("/dev/video0: the camera was unplugged: plug it in again"), std::string::npos) << log;
  EXPECT_NE(log.find("/dev/video0: the camera is back"), std::string::npos) << log;
}

TEST_F(GrabberWithCamera, ACameraThatCannotBeOpenedIsToldOnceAndTriedAgainUntilItOpens) {
  struct Case {
    int error;  // EBUSY: the device opens, but another program streams from it
    const char* told;
  };
  const Case cases[] = {
      {ENOENT, "no camera there: plug one in"},
      {EACCES, "add yourself to the video group (sudo usermod -aG video $USER) and log in again"},
      {EBUSY, "the camera is busy: another program is using it, close that program"},
      {ENOTTY, "not a video capture device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    auto fake = std::make_shared<kitgl::FakeCamera>(80, 60);
    ofVideoGrabber g;
    g.setDeviceCalls(fake);
    g.setRetryInterval(10);
    if (c.error == EBUSY)
      fake->setBusy(true);
    else
      fake->refuseOpen(c.error);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(g.initGrabber(40, 30));
    EXPECT_TRUE(g.isInitialized());  // black, waiting for the camera
    EXPECT_EQ(g.getWidth(), 40);
    ASSERT_TRUE(WaitForOpens(*fake, 4));
    g.update();
    EXPECT_FALSE(g.isFrameNew());
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(kitgl::LineCount(log), 1) << log;
    EXPECT_NE(log.find("ofVideoGrabber: /dev/video0: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.told), std::string::npos) << log;
    EXPECT_NE(log.find("trying again every 0.01 s"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    fake->setBusy(false);
    fake->refuseOpen(0);
    ASSERT_TRUE(fake->waitIdle());
    ASSERT_TRUE(fake->capture({70}));
    EXPECT_EQ(NextFrame(g), 70);
    g.close();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kitgl::LineCount(log), 1) << log;
    EXPECT_NE(log.find("the camera is back"), std::string::npos) << log;
  }
}

// ---- No camera ----

namespace {

// The real calls, on another file than the device's.
class Redirect : public ofV4L2Calls {
 public:
  explicit Redirect(std::string path) : path(std::move(path)) {}
  int open(const std::string&) override { return ofV4L2Calls::open(path); }
  std::string path;
};

// What initGrabber tells of the file at `path` when it stands for the camera.
std::string ToldOf(const std::string& path) {
  ofVideoGrabber grabber;
  grabber.setDeviceCalls(std::make_shared<Redirect>(path));
  testing::internal::CaptureStderr();
  bool opened = grabber.initGrabber(640, 480);
  grabber.close();
  std::string log = testing::internal::GetCapturedStderr();
  return opened ? "opened" : log;
}

}  // namespace

TEST(GrabberWithoutCamera, FilesThatAreNoCameraAreToldInOneLine) {
  testsupport::TempDir dir;
  struct Case {
    std::string path, told;
  };
  const Case cases[] = {
      {dir.write("video0", "not a device"), "not a video capture device"},
      {dir.path(), "not a video capture device"},
      {"/dev/null", "not a video capture device"},
      {dir.file("video9"), "no camera there: plug one in"},
  };
  for (const Case& c : cases) {
    std::string log = ToldOf(c.path);
    EXPECT_EQ(kitgl::LineCount(log), 1) << c.path << ": " << log;
    EXPECT_NE(log.find(c.told), std::string::npos) << c.path << ": " << log;
  }
}

TEST(GrabberWithoutCamera, AFileTheUserMayNotOpenPointsToTheVideoGroup) {
  // Root opens any file, so as root the check runs in a child that has become
  // nobody; otherwise the permission bits alone refuse.
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string path = dir.write("video0", "");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);  // not even its owner may open it
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        std::string log = ToldOf(path);
        std::fputs(log.c_str(), stderr);
        _exit(kitgl::LineCount(log) == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "/dev/video0: this user may not open the camera: add yourself to the video group");
}

TEST(GrabberWithoutCamera, InitFailsWithOneLineAndEverythingElseIsHarmless) {
  ofVideoGrabber grabber;
  grabber.setDeviceID(99);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(grabber.initGrabber(640, 480));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kitgl::LineCount(log), 1) << log;
  EXPECT_NE(log.find("ofVideoGrabber: /dev/video99: no camera there"), std::string::npos) << log;

  // Initialised and black, waiting for the camera; nothing is drawn.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(grabber.isInitialized());
  EXPECT_EQ(grabber.getWidth(), 640);
  grabber.update();
  EXPECT_FALSE(grabber.isFrameNew());
  grabber.draw(0, 0);
  grabber.close();
  EXPECT_FALSE(grabber.isInitialized());
  grabber.update();
  EXPECT_EQ(grabber.getWidth(), 0);
  EXPECT_FALSE(grabber.getTextureReference().isAllocated());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_FALSE(grabber.initGrabber(0, 48));  // a bad size is refused before the camera is tried
  EXPECT_FALSE(grabber.isInitialized());
}
TEST(GrabberWithoutCamera, OnlyCaptureDevicesAreListed) {
  testsupport::TempDir dir;
  EXPECT_TRUE(ofListVideoDevices(dir.path()).empty());
  // Files named like devices that are not: a plain file, a node without
  // video ioctls, a broken link.
  dir.write("video0", "not a device");
  ASSERT_EQ(symlink("/dev/null", dir.file("video1").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("video2").c_str()), 0);
  dir.write("videox", "");
  EXPECT_TRUE(ofListVideoDevices(dir.path()).empty());
  EXPECT_TRUE(ofListVideoDevices(dir.file("missing")).empty());

  struct stat st;
  if (stat("/dev/video0", &st) != 0) {
    ofVideoGrabber grabber;
    EXPECT_TRUE(grabber.listDevices().empty());
  }
}
