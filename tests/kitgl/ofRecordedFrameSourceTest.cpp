// Recorded input: what is played, in which order, at which pace, and what is
// refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "TestSupport.h"
#include "ofRecordedFrameSource.h"

namespace {

constexpr unsigned long long period = ofRecordedFrameSource::framePeriodMicros;

// A clock the test moves by hand.
struct ManualClock {
  unsigned long long now = 1000;
  ofRecordedFrameSource::Clock get() {
    return [this] { return now; };
  }
};

// A flat BGR image whose colour names it.
cv::Mat flat(int w, int h, int b, int g, int r) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(b, g, r)); }

// The red component of the first pixel of each frame played at the clock's
// pace, one period apart.
std::vector<int> playReds(ofRecordedFrameSource& source, ManualClock& clock, int frames) {
  std::vector<int> reds;
  ofPixels frame;
  for (int i = 0; i < frames; i++, clock.now += period) {
    if (!source.nextFrame(frame)) break;
    reds.push_back(frame[0]);
  }
  return reds;
}

// How often `part` occurs in `text`.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

// A PNG whose signature and header are whole but whose pixel data is cut
// short: recognised as an image, it fails only when decoded (libpng then
// says so on standard error).
void writeCutPng(const std::string& path) {
  cv::imwrite(path, flat(64, 48, 0, 0, 70));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

// A small JPEG whose frame header claims width x height: its size is read
// from that header in no time, while decoding it would take the claimed size
// and complain of the missing data.
void writeJpegClaiming(const std::string& path, int width, int height) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", flat(16, 16, 0, 0, 70), bytes);
  constexpr uchar marker = 0xff, baselineFrame = 0xc0;
  constexpr int heightAt = 5, widthAt = 7;  // after the marker: length (2), precision (1), height (2), width (2)
  for (std::size_t i = 0; i + widthAt + 1 < bytes.size(); i++) {
    if (bytes[i] != marker || bytes[i + 1] != baselineFrame) continue;
    bytes[i + heightAt] = uchar(height >> 8), bytes[i + heightAt + 1] = uchar(height);
    bytes[i + widthAt] = uchar(width >> 8), bytes[i + widthAt + 1] = uchar(width);
    break;
  }
  ASSERT_TRUE(std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The one line refusing `path` for its size.
std::string tooLargeLine(const std::string& path, int width, int height) {
  return "[ error ] ofRecordedFrameSource: " + path + " is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the 64 megapixels recorded input plays";
}

TEST(RecordedFrameSource, FolderImagesPlayInNameOrderLoopedAsRGB) {
  testsupport::TempDir dir;
  // Names chosen so that byte order differs from number order and creation order.
  cv::imwrite(dir.file("b.png"), flat(8, 6, 0, 0, 40));
  cv::imwrite(dir.file("10.png"), flat(8, 6, 0, 0, 10));
  cv::imwrite(dir.file("a.bmp"), flat(8, 6, 0, 0, 30));
  cv::imwrite(dir.file("2.png"), flat(8, 6, 0, 0, 20));
  cv::imwrite(dir.file(".hidden.png"), flat(8, 6, 0, 0, 99));
  dir.write("notes.txt", "not an image");
  dir.write("fake.png", "not an image either");
  cv::imwrite(dir.file("grey.png"), cv::Mat(6, 8, CV_8UC1, cv::Scalar(50)));
  mkdir(dir.file("sub").c_str(), 0700);
  cv::imwrite(dir.file("sub/0.png"), flat(8, 6, 0, 0, 77));

  ManualClock clock;
  std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(dir.path(), clock.get());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->getImagePaths().size(), 5u);
  EXPECT_EQ(playReds(*source, clock, 11), (std::vector<int>{10, 20, 30, 40, 50, 10, 20, 30, 40, 50, 10}));

  // Colour order and channels: BGR on disk, RGB out; grey becomes three equal channels.
  testsupport::TempDir colours;
  cv::imwrite(colours.file("0.png"), flat(4, 3, 30, 20, 10));
  cv::imwrite(colours.file("1.png"), cv::Mat(3, 4, CV_8UC1, cv::Scalar(60)));
  source = ofRecordedFrameSource::open(colours.path(), clock.get());
  ASSERT_TRUE(source);
  ofPixels frame;
  ASSERT_TRUE(source->nextFrame(frame));
  EXPECT_EQ(frame.getWidth(), 4);
  EXPECT_EQ(frame.getHeight(), 3);
  EXPECT_EQ(frame.getNumChannels(), 3);
  EXPECT_EQ((std::vector<int>{frame[0], frame[1], frame[2]}), (std::vector<int>{10, 20, 30}));
  clock.now += period;
  ASSERT_TRUE(source->nextFrame(frame));
  EXPECT_EQ((std::vector<int>{frame[0], frame[1], frame[2]}), (std::vector<int>{60, 60, 60}));
}

TEST(RecordedFrameSource, PacedToThirtyFramesPerSecondWithoutBursts) {
  testsupport::TempDir dir;
  for (int i = 0; i < 4; i++) cv::imwrite(dir.file(std::to_string(i) + ".png"), flat(2, 2, 0, 0, i));
  ManualClock clock;
  std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(dir.path(), clock.get());
  ASSERT_TRUE(source);

  const unsigned long long t0 = clock.now;
  const struct {
    unsigned long long at;  // after t0
    bool frame;
  } calls[] = {
      {0, true},   // the first frame at once
      {1, false},  // not yet due
      {period - 1, false},
      {period, true},            // on time
      {2 * period + 500, true},  // a little late: the schedule keeps its beat
      {3 * period - 1, false},
      {3 * period, true},
      {10 * period, true},  // far behind: one frame, not a burst
      {10 * period + 1, false},
      {11 * period - 1, false},
      {11 * period, true},  // the schedule restarted from the late frame
  };
  ofPixels frame;
  int played = 0;
  for (const auto& c : calls) {
    clock.now = t0 + c.at;
    const bool got = source->nextFrame(frame);
    EXPECT_EQ(got, c.frame) << "at " << c.at << " us";
    if (got) {
      EXPECT_EQ(frame[0], played % 4) << "frames are never skipped";
      played++;
    }
  }
}

TEST(RecordedFrameSource, VideoPlaysLoopedAndASingleImageRepeats) {
  testsupport::TempDir dir;
  const std::string path = dir.file("clip.avi");
  {
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int red : {40, 120, 200}) writer.write(flat(64, 48, 0, 0, red));
  }
  ManualClock clock;
  std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(path, clock.get());
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->getImagePaths().empty());
  const std::vector<int> reds = playReds(*source, clock, 7);
  const int expected[] = {40, 120, 200, 40, 120, 200, 40};
  ASSERT_EQ(reds.size(), 7u);
  for (int i = 0; i < 7; i++) EXPECT_NEAR(reds[i], expected[i], 6) << "frame " << i;  // JPEG

  const std::string still = dir.file("still.jpg");
  cv::imwrite(still, flat(16, 16, 0, 0, 128));
  source = ofRecordedFrameSource::open(still, clock.get());
  ASSERT_TRUE(source);
  for (int red : playReds(*source, clock, 3)) EXPECT_NEAR(red, 128, 3);
}

// A large video plays at its own size, opened with FFmpeg's time limits far
// beyond what any load can take: whether a readable file is refused must not
// depend on the machine's load (on a loaded machine a large frame can outlast
// the default limits of 30 s).
TEST(RecordedFrameSource, ALargeVideoOpensWithTimeLimitsNoLoadReaches) {
  constexpr int hour = 60 * 60 * 1000;
  const std::vector<int>& parameters = ofRecordedFrameSource::videoParameters();
  ASSERT_EQ(parameters.size() % 2, 0u);
  int limits = 0;
  for (std::size_t i = 0; i < parameters.size(); i += 2) {
    if (parameters[i] != cv::CAP_PROP_OPEN_TIMEOUT_MSEC && parameters[i] != cv::CAP_PROP_READ_TIMEOUT_MSEC) continue;
    EXPECT_GE(parameters[i + 1], hour) << "property " << parameters[i] << " is a time limit";
    ++limits;
  }
  EXPECT_EQ(limits, 2) << "both the open and the read limit are set";

  testsupport::TempDir dir;
  const std::string path = dir.file("large.avi");
  {
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(4000, 3000));
    ASSERT_TRUE(writer.isOpened());
    for (int red : {60, 180}) writer.write(flat(4000, 3000, 0, 0, red));
  }
  ManualClock clock;
  std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(path, clock.get());
  ASSERT_TRUE(source);
  ofPixels frame;
  ASSERT_TRUE(source->nextFrame(frame));
  EXPECT_EQ(frame.getWidth(), 4000);
  EXPECT_EQ(frame.getHeight(), 3000);
  EXPECT_NEAR(frame[0], 60, 6);
}

TEST(RecordedFrameSource, NothingPlayableIsRefusedWithOneLineNamingThePath) {
  testsupport::TempDir dir;
  mkdir(dir.file("empty").c_str(), 0700);
  mkdir(dir.file("texts").c_str(), 0700);
  dir.write("texts/a.txt", "text");
  dir.write("text.avi", "this is not a video");
  dir.write("empty.mp4", "");
  writeCutPng(dir.file("cut.png"));
  mkdir(dir.file("cuts").c_str(), 0700);
  writeCutPng(dir.file("cuts/0.png"));
  writeCutPng(dir.file("cuts/1.png"));
  const std::string cases[] = {dir.file("missing"),   dir.file("empty"),   dir.file("texts"), dir.file("text.avi"),
                               dir.file("empty.mp4"), dir.file("cut.png"), dir.file("cuts")};
  for (const std::string& path : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ofRecordedFrameSource::open(path));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ error ] ofRecordedFrameSource: "), std::string::npos) << log;
    EXPECT_NE(log.find(path.substr(path.find_last_of('/'))), std::string::npos) << log;
  }
}

TEST(RecordedFrameSource, ImagesThatVanishAreSkippedAndThenPlayingStops) {
  testsupport::TempDir dir;
  for (int i = 0; i < 3; i++) cv::imwrite(dir.file(std::to_string(i) + ".png"), flat(2, 2, 0, 0, i));
  ManualClock clock;
  std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(dir.path(), clock.get());
  ASSERT_TRUE(source);

  std::remove(dir.file("1.png").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(playReds(*source, clock, 4), (std::vector<int>{0, 2, 0, 2}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, dir.file("1.png")), 1) << log;  // its line, once

  std::remove(dir.file("0.png").c_str());
  std::remove(dir.file("2.png").c_str());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(playReds(*source, clock, 3).empty());
  ofPixels frame;
  clock.now += period;
  EXPECT_FALSE(source->nextFrame(frame));  // stays stopped, without more lines
  log = testing::internal::GetCapturedStderr();
  const std::string stopped = "nothing can be read from " + dir.path() + " any more";
  ASSERT_NE(log.find(stopped), std::string::npos) << log;
  EXPECT_EQ(log.find(stopped, log.find(stopped) + 1), std::string::npos) << log;
}

// Over 64 megapixels (8001 x 8001 is just over 64 million, and under 2^26) a
// frame is refused by the size its header gives: nothing but the one line
// reaches standard error, where a decoder would complain of the data missing.
TEST(RecordedFrameSource, FramesOverSixtyFourMegapixelsAreRefusedBeforeDecoding) {
  using Writer = std::function<void(const std::string&, int, int)>;
  const Writer png = [](const std::string& path, int w, int h) { ASSERT_TRUE(testsupport::WriteBlackPng(path, w, h)); };
  const Writer pngHeader = [&](const std::string& path, int w, int h) {
    png(path, w, h);
    std::filesystem::resize_file(path, testsupport::PngHeaderBytes);
  };
  const Writer video = [](const std::string& path, int w, int h) {
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(w, h),
                           false);
    ASSERT_TRUE(writer.isOpened());
    writer.write(cv::Mat(h, w, CV_8UC1, cv::Scalar(90)));
  };
  const struct {
    const char* name;
    int width, height;
    Writer write;
  } cases[] = {
      {"square.png", 8001, 8001, png},       {"wide.png", 64001, 1000, png},
      {"header.png", 8001, 8001, pngHeader}, {"claims.jpg", 8001, 8001, writeJpegClaiming},
      {"large.avi", 8001, 8001, video},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.write(path, c.width, c.height);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ofRecordedFrameSource::open(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), tooLargeLine(path, c.width, c.height) + "\n");
  }
}

// A folder plays on around an image too large and a corrupt one, each told
// once however many laps are played; libpng's own line comes once at most.
TEST(RecordedFrameSource, AFolderPlaysAroundWhatItCannotPlayAndTellsEachOnce) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("0.png"), flat(8, 6, 0, 0, 10));
  writeCutPng(dir.file("1.png"));
  ASSERT_TRUE(testsupport::WriteBlackPng(dir.file("2.png"), 8001, 8001));
  cv::imwrite(dir.file("3.png"), flat(8, 6, 0, 0, 30));
  constexpr int laps = 10;

  testing::internal::CaptureStderr();
  ManualClock clock;
  std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(dir.path(), clock.get());
  ASSERT_TRUE(source);
  const std::vector<int> reds = playReds(*source, clock, 2 * laps);
  const std::string log = testing::internal::GetCapturedStderr();
  std::vector<int> expected;
  for (int i = 0; i < laps; i++) expected.insert(expected.end(), {10, 30});
  EXPECT_EQ(reds, expected);
  EXPECT_EQ(Count(log, "cannot read the image " + dir.file("1.png") + "; skipped\n"), 1) << log;
  EXPECT_EQ(Count(log, tooLargeLine(dir.file("2.png"), 8001, 8001) + "; skipped\n"), 1) << log;
  EXPECT_LE(Count(log, "libpng"), 1) << log;
  EXPECT_EQ(source->getImagePaths(), (std::vector<std::string>{dir.file("0.png"), dir.file("3.png")}));
}

// The only image left to play is decoded once: a new file in its place does
// not change its frames. Several images are decoded one per frame, so that
// a folder of any length takes the memory of one frame.
TEST(RecordedFrameSource, TheOnlyImageIsDecodedOnceAndSeveralOnePerFrame) {
  const struct {
    const char* what;
    int images;
    bool folder, kept;
  } cases[] = {{"a single image", 1, false, true},
               {"a folder of one image", 1, true, true},
               {"a folder of two", 2, true, false}};
  constexpr int before = 10, after = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    auto writeAll = [&](int red) {
      for (int i = 0; i < c.images; i++) cv::imwrite(dir.file(std::to_string(i) + ".png"), flat(4, 4, 0, 0, red + i));
    };
    writeAll(before);
    ManualClock clock;
    std::shared_ptr<ofRecordedFrameSource> source =
        ofRecordedFrameSource::open(c.folder ? dir.path() : dir.file("0.png"), clock.get());
    ASSERT_TRUE(source);
    std::vector<int> expected;
    for (int i = 0; i < c.images; i++) expected.push_back(before + i);
    EXPECT_EQ(playReds(*source, clock, c.images), expected);

    writeAll(after);
    if (!c.kept)
      for (int& red : expected) red += after - before;
    EXPECT_EQ(playReds(*source, clock, c.images), expected);
  }
}

TEST(RecordedFrameSource, TheGrabberPlaysItAtTheAskedSizeAndListsIt) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("frame.png"), flat(320, 240, 0, 0, 200));
  ManualClock clock;  // still between the two updates, however long they take
  ofSetDefaultVideoFrameSource(ofRecordedFrameSource::open(dir.path(), clock.get()));
  ofVideoGrabber grabber;
  ASSERT_TRUE(grabber.initGrabber(640, 480));
  ofSetDefaultVideoFrameSource(nullptr);

  const std::vector<ofVideoDevice> devices = grabber.listDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, 0);
  EXPECT_EQ(devices[0].deviceName, "recorded input " + dir.path());
  EXPECT_TRUE(devices[0].bAvailable);

  grabber.update();
  ASSERT_TRUE(grabber.isFrameNew());
  const ofPixels& pixels = grabber.getPixelsRef();
  EXPECT_EQ(pixels.getWidth(), 640);
  EXPECT_EQ(pixels.getHeight(), 480);
  const std::size_t corner = pixels.getPixelIndex(639, 479);
  EXPECT_EQ((std::vector<int>{pixels[corner], pixels[corner + 1], pixels[corner + 2]}), (std::vector<int>{200, 0, 0}));
  grabber.update();
  EXPECT_FALSE(grabber.isFrameNew());  // the next one is a period away
}

}  // namespace
