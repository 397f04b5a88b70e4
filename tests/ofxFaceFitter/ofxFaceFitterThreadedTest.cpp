#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "StillModel.h"
#include "TestSupport.h"
#include "Threads.h"
#include "ofxFaceFitter.h"
#include "ofxFaceFitterThreaded.h"

using wrappertest::StillModel;
using wrappertest::Texture;
using wrappertest::ThreadCount;
using wrappertest::WaitFor;

namespace {

// Hands the frame over until the face is reported; the number of updates it took.
int UpdatesUntilFound(ofxFaceFitterThreaded& t, const cv::Mat& frame) {
  int updates = 0;
  EXPECT_TRUE(WaitFor([&] {
    updates++;
    return t.update(frame);
  }));
  return updates;
}

// The still model's scene at an offset: the texture moved right and down.
cv::Mat Scene(int dx = 0, int dy = 0) {
  static const cv::Mat base = Texture(600, 800);
  return wrappertest::Rgb(base(cv::Rect(80 - dx, 60 - dy, 640, 480)));
}

// While installed, OpenCV allocates every matrix through it. While armed it
// refuses, as OpenCV does when memory runs out, every matrix of a frame's size
// or more on threads other than the one that installed it: the worker's fit
// throws, the hand-over (into a frame buffer of the same size) does not.
class FailingAllocator : public cv::MatAllocator {
 public:
  FailingAllocator() : standard(cv::Mat::getDefaultAllocator()), owner(std::this_thread::get_id()) {
    cv::Mat::setDefaultAllocator(this);
  }
  ~FailingAllocator() override { cv::Mat::setDefaultAllocator(standard); }

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    size_t bytes = CV_ELEM_SIZE(type);
    for (int i = 0; i < dims; i++) bytes *= sizes[i];
    if (armed && !data && bytes >= 100000 && std::this_thread::get_id() != owner) {
      failures++;
      CV_Error(cv::Error::StsNoMem, "no memory for a frame");
    }
    return standard->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return standard->allocate(u, flags, usage);
  }
  void deallocate(cv::UMatData* u) const override { standard->deallocate(u); }

  std::atomic<bool> armed{false};
  mutable std::atomic<int> failures{0};

 private:
  cv::MatAllocator* standard;
  std::thread::id owner;
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace

TEST(ofxFaceFitterThreaded, ConstructedNotStartedAndLost) {
  ofxFaceFitterThreaded t;
  EXPECT_FALSE(t.isThreadRunning());
  EXPECT_FALSE(t.getFound());
  EXPECT_EQ(t.getPosition(), ofVec2f(0, 0));
  EXPECT_EQ(t.getScale(), 0.0f);
  EXPECT_EQ(t.getOrientation(), ofVec3f(0, 0, 0));
  EXPECT_EQ(t.getMeanObjectPoint(0), ofVec3f(0, 0, 0));
  EXPECT_TRUE(t.getObjectPointsMat().empty());
  EXPECT_TRUE(t.getImagePoints().empty());
}

TEST(ofxFaceFitterThreaded, ResultsLagTheHandOver) {
  StillModel folder;
  ofxFaceFitterThreaded t;
  t.start();
  // Passes before the first frame publish the model's identity pose.
  ASSERT_TRUE(WaitFor([&] { return t.getScale() == 1.0f; }));
  EXPECT_EQ(t.getPosition(), ofVec2f(0, 0));
  EXPECT_EQ(t.getOrientation(), ofVec3f(0, 0, 0));

  const cv::Mat frame = Scene();
  EXPECT_FALSE(t.update(frame));
  EXPECT_EQ(t.getImagePoints(), std::vector<ofVec2f>(66, ofVec2f(0, 0)));
  EXPECT_EQ(t.getMeanObjectPoint(4), ofVec3f(0, 0, 0));
  EXPECT_FALSE(t.getVisibility(4));
  EXPECT_TRUE(t.getObjectPointsMat().empty());
  UpdatesUntilFound(t, frame);

  // What a plain tracker finds in the same frame.
  ofxFaceFitter plain;
  plain.setup();
  ASSERT_TRUE(plain.update(frame));
  for (int i = 0; i < 66; i++) {
    EXPECT_NEAR(t.getImagePoint(i).x, plain.getImagePoint(i).x, 1e-3) << i;
    EXPECT_NEAR(t.getImagePoint(i).y, plain.getImagePoint(i).y, 1e-3) << i;
    EXPECT_EQ(t.getMeanObjectPoint(i), plain.getMeanObjectPoint(i)) << i;
    EXPECT_TRUE(t.getVisibility(i)) << i;
  }
  EXPECT_NEAR(t.getPosition().x, plain.getPosition().x, 1e-3);
  EXPECT_NEAR(t.getScale(), plain.getScale(), 1e-4);
  EXPECT_LT(cv::norm(t.getObjectPointsMat(), plain.getObjectPointsMat(), cv::NORM_INF), 1e-6);
  EXPECT_EQ(t.getImageFeature(ofxFaceFitter::OUTLINE).size(), 27u);

  // Lost again, in a frame too small for the template and too flat for the
  // detector: the points hide, the mean points and the last pose stay.
  const cv::Mat flat(48, 64, CV_8UC3, cv::Scalar(80, 80, 80));
  ASSERT_TRUE(WaitFor([&] { return !t.update(flat); }));
  EXPECT_EQ(t.getImagePoint(7), ofVec2f(0, 0));
  EXPECT_EQ(t.getObjectPoint(7), ofVec3f(0, 0, 0));
  EXPECT_FALSE(t.getVisibility(7));
  EXPECT_EQ(t.getMeanObjectPoint(7), plain.getMeanObjectPoint(7));
  EXPECT_NEAR(t.getPosition().x, plain.getPosition().x, 1e-3);
  EXPECT_TRUE(t.getImageFeature(ofxFaceFitter::LEFT_EYE).getVertices().empty());
}

// A pass whose fit throws reports the face lost, says so once and leaves the
// worker fitting the next frame.
TEST(ofxFaceFitterThreaded, AFitThatThrowsCostsItsPassOnly) {
  StillModel folder;
  FailingAllocator allocator;  // outlives the worker
  ofxFaceFitterThreaded t;
  t.start();
  const cv::Mat frame = Scene();
  UpdatesUntilFound(t, frame);

  testing::internal::CaptureStderr();
  allocator.armed = true;
  EXPECT_TRUE(WaitFor([&] { return !t.update(frame); })) << "not the last face, frozen";
  EXPECT_EQ(t.getImagePoint(5), ofVec2f(0, 0));
  EXPECT_TRUE(WaitFor([&] { return allocator.failures > 10; })) << "pass after pass";
  allocator.armed = false;
  UpdatesUntilFound(t, frame);
  // The worker follows the face as the scene moves.
  const ofVec2f before = t.getPosition();
  const cv::Mat moved = Scene(30, 20);
  EXPECT_TRUE(WaitFor([&] { return t.update(moved) && t.getPosition().distance(before + ofVec2f(30, 20)) < 1.5f; }))
      << t.getPosition();
  EXPECT_TRUE(t.isThreadRunning());

  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "\n"), 1) << log;
  EXPECT_EQ(log.rfind("[ error ] ofxFaceFitterThreaded: a fit failed and counts as a lost face", 0), 0u) << log;
  EXPECT_NE(log.find("no memory for a frame"), std::string::npos) << log;
}

// The worker's own tracker fits with the settings given to this object.
TEST(ofxFaceFitterThreaded, WorkerFitsWithTheOuterSettings) {
  StillModel folder;
  const cv::Mat frame = Scene();
  ofxFaceFitter full, half;
  full.setup();
  half.setup();
  half.setRescale(0.5f);
  ASSERT_TRUE(full.update(frame));
  ASSERT_TRUE(half.update(frame));
  ASSERT_GT(std::abs(half.getScale() - full.getScale()), 0.1f) << "the two settings give different answers";

  ofxFaceFitterThreaded t;
  t.setRescale(0.5f);
  t.start();
  UpdatesUntilFound(t, frame);
  EXPECT_NEAR(t.getScale(), half.getScale(), 1e-4);
  for (int i : {0, 30, 65}) EXPECT_LT(t.getImagePoint(i).distance(half.getImagePoint(i)), 1e-3f) << i;
}

// Every pass takes the frame waiting at its start, whether or not an update
// handed in a new one since.
TEST(ofxFaceFitterThreaded, WorkerKeepsFittingTheLastFrame) {
  StillModel folder;
  ofxFaceFitterThreaded t;
  t.start();
  UpdatesUntilFound(t, Scene());
  // Long enough for many passes after the last update.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ofVec2f before = t.getPosition();
  {
    Poco::FastMutex::ScopedLock hold(t.handoverMutex);
    Scene(30, 20).copyTo(t.pendingFrame);
  }
  EXPECT_TRUE(WaitFor([&] { return t.getPosition().distance(before + ofVec2f(30, 20)) < 1.5f; })) << t.getPosition();
}

// The worker's own tracker follows the face by its template, whatever the
// outer tracker is told.
TEST(ofxFaceFitterThreaded, ResetDoesNotReachTheWorker) {
  StillModel folder;
  ofxFaceFitterThreaded t;
  t.start();
  UpdatesUntilFound(t, Scene());
  const ofVec2f before = t.getPosition();
  t.reset();
  EXPECT_EQ(t.tracker._frameCount, -1);
  // The detector would place the face where it was; the template moves it with the scene.
  ofxFaceFitter plain;
  plain.setup();
  ASSERT_TRUE(plain.update(Scene(30, 20)));
  ASSERT_GT(plain.getPosition().distance(before + ofVec2f(30, 20)), 10.0f);

  const cv::Mat moved = Scene(30, 20);
  EXPECT_TRUE(WaitFor([&] {
    t.update(moved);
    return t.getImagePoint(0).distance(ofVec2f(0, 0)) > 0 && t.getPosition().distance(before + ofVec2f(30, 20)) < 1.5f;
  })) << t.getPosition();
}

TEST(ofxFaceFitterThreaded, DestructionEndsTheWorker) {
  StillModel folder;
  auto t = std::make_unique<ofxFaceFitterThreaded>();
  t->start();
  UpdatesUntilFound(*t, Scene());
  // Counted once the fits have started OpenCV's own worker threads.
  const int threads = ThreadCount();
  const auto start = std::chrono::steady_clock::now();
  t.reset();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(ThreadCount(), threads - 1);
}
