// The camera grabber: pixel conversion, frames from a supplied source, and
// what happens without a camera.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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

// ---- YUYV to RGB ----

struct YuvCase {
  int y, u, v;
  Rgb rgb;
};

TEST(YUYVToRGB, KnownColoursOfLimitedRangeVideo) {
  const YuvCase cases[] = {
      {235, 128, 128, {255, 255, 255}},  // white
      {16, 128, 128, {0, 0, 0}},         // black
      {126, 128, 128, {128, 128, 128}},  // mid grey
      {81, 90, 240, {255, 0, 0}},        // red
      {145, 54, 34, {0, 255, 0}},        // green
      {41, 240, 110, {0, 0, 255}},       // blue
      {255, 128, 128, {255, 255, 255}},  // above white: clamped, not wrapped
      {0, 128, 128, {0, 0, 0}},          // below black: clamped
      {235, 255, 255, {255, 102, 255}},  // strong chroma on white: each channel clamped alone
  };
  for (const YuvCase& c : cases) {
    const unsigned char yuyv[4] = {(unsigned char)c.y, (unsigned char)c.u, (unsigned char)c.y, (unsigned char)c.v};
    unsigned char rgb[6];
    ofYUYVToRGB(yuyv, 4, 2, 1, rgb);
    SCOPED_TRACE(testing::Message() << "Y " << c.y << " U " << c.u << " V " << c.v);
    for (int px = 0; px < 2; px++) {
      EXPECT_NEAR(rgb[px * 3 + 0], c.rgb.r, 2);
      EXPECT_NEAR(rgb[px * 3 + 1], c.rgb.g, 2);
      EXPECT_NEAR(rgb[px * 3 + 2], c.rgb.b, 2);
    }
  }
}

TEST(YUYVToRGB, PairsShareChromaAndPaddedRowsAreSkipped) {
  // Two rows of four pixels, each row padded to 12 bytes with junk. Row 0:
  // grey pair then a red pair whose second pixel is darker; row 1: white, black.
  const unsigned char yuyv[24] = {
      126, 128, 60, 128, 81, 90,  40,  240, 99, 99, 99, 99,  //
      235, 128, 16, 128, 16, 128, 235, 128, 99, 99, 99, 99,
  };
  unsigned char rgb[2 * 4 * 3];
  ofYUYVToRGB(yuyv, 12, 4, 2, rgb);
  auto at = [&](int x, int y) {
    const unsigned char* p = rgb + (y * 4 + x) * 3;
    return Rgb{p[0], p[1], p[2]};
  };
  EXPECT_NEAR(at(0, 0).g, 128, 1);
  EXPECT_NEAR(at(1, 0).g, 51, 1);  // its own Y, the pair's grey chroma
  EXPECT_EQ(at(1, 0).r, at(1, 0).b);
  EXPECT_GT(at(2, 0).r, 250);
  EXPECT_LT(at(2, 0).g, 3);
  EXPECT_GT(at(3, 0).r, 150);  // darker, still red: the V of the pair, not of the padding
  EXPECT_LT(at(3, 0).r, 220);
  EXPECT_LT(at(3, 0).b, 3);
  EXPECT_EQ(at(0, 1).r, 255);
  EXPECT_EQ(at(1, 1).r, 0);
  EXPECT_EQ(at(2, 1).g, 0);
  EXPECT_EQ(at(3, 1).b, 255);
}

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
      {16, 12, 8, 6, {1, 1, 7}, {15, 11, 7}},  // halved: every other pixel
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
  EXPECT_EQ(pixelAt(grabber.getPixelsRef(), 63, 47).r, 127);

  grabber.update();  // the source has nothing: the last frame stays
  EXPECT_FALSE(grabber.isFrameNew());
  EXPECT_EQ(pixelAt(grabber.getPixelsRef(), 63, 47).r, 127);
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

// ---- No camera ----

TEST(GrabberWithoutCamera, InitFailsWithOneLineAndEverythingElseIsHarmless) {
  ofVideoGrabber grabber;
  grabber.setDeviceID(99);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(grabber.initGrabber(640, 480));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kitgl::LineCount(log), 1) << log;
  EXPECT_NE(log.find("ofVideoGrabber"), std::string::npos) << log;
  EXPECT_NE(log.find("/dev/video99"), std::string::npos) << log;

  testing::internal::CaptureStderr();
  EXPECT_FALSE(grabber.isInitialized());
  grabber.update();
  EXPECT_FALSE(grabber.isFrameNew());
  grabber.draw(0, 0);
  grabber.close();
  grabber.update();
  EXPECT_EQ(grabber.getWidth(), 0);
  EXPECT_FALSE(grabber.getTextureReference().isAllocated());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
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
