#include "ofThread.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Counts passes of its loop until stopped.
class Counter : public ofThread {
 public:
  std::atomic<int> passes{0};
  std::atomic<bool> finished{false};
  ~Counter() override { waitForThread(true); }

 protected:
  void threadedFunction() override {
    while (isThreadRunning()) {
      passes++;
      ofSleepMillis(1);
    }
    finished = true;
  }
};

// Returns at once, without looking at the running flag.
class OneShot : public ofThread {
 public:
  std::atomic<int> runs{0};
  ~OneShot() override { waitForThread(true); }

 protected:
  void threadedFunction() override { runs++; }
};

// Holds the kit mutex from its own thread until told to let go.
class Holder : public ofThread {
 public:
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  ~Holder() override { waitForThread(true); }
  using ofThread::lock;
  using ofThread::unlock;

 protected:
  void threadedFunction() override {
    lock();
    holding = true;
    while (!release) ofSleepMillis(1);
    unlock();
  }
};

bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000 && !condition(); i++) ofSleepMillis(1);
  return condition();
}

}  // namespace

TEST(ThreadTest, StartStopAndWait) {
  Counter c;
  EXPECT_FALSE(c.isThreadRunning());
  c.startThread(true, false);
  EXPECT_TRUE(c.isThreadRunning());
  ASSERT_TRUE(waitUntil([&] { return c.passes > 3; }));

  c.stopThread();  // only the flag: the loop notices it on its own
  EXPECT_FALSE(c.isThreadRunning());
  c.waitForThread(false);
  EXPECT_TRUE(c.finished);
  int passes = c.passes;
  ofSleepMillis(10);
  EXPECT_EQ(c.passes, passes);
  c.waitForThread(true);  // a second wait is harmless
}

TEST(ThreadTest, WaitForThreadStopsTheLoopByDefault) {
  Counter c;
  c.startThread();
  ASSERT_TRUE(waitUntil([&] { return c.passes > 0; }));
  c.waitForThread();
  EXPECT_TRUE(c.finished);
  EXPECT_FALSE(c.isThreadRunning());
}

TEST(ThreadTest, FinishedThreadClearsTheFlagAndCanStartAgain) {
  OneShot t;
  t.waitForThread();  // never started: returns at once
  t.startThread();
  ASSERT_TRUE(waitUntil([&] { return t.runs == 1 && !t.isThreadRunning(); }));
  t.startThread();
  t.waitForThread(false);
  EXPECT_EQ(t.runs, 2);
}

TEST(ThreadTest, BlockingAndNonBlockingLock) {
  Holder h;
  h.startThread(false, false);  // non-blocking: lock() gives up while the worker holds it
  ASSERT_TRUE(waitUntil([&] { return bool(h.holding); }));
  EXPECT_FALSE(h.lock());
  h.release = true;
  h.waitForThread();
  EXPECT_TRUE(h.lock());
  h.unlock();

  Holder b;
  b.startThread(true, false);  // blocking: lock() waits for the worker to let go
  ASSERT_TRUE(waitUntil([&] { return bool(b.holding); }));
  unsigned long long start = ofGetElapsedTimeMillis();
  std::thread releaser([&] {
    ofSleepMillis(50);
    b.release = true;
  });
  EXPECT_TRUE(b.lock());
  EXPECT_GE(ofGetElapsedTimeMillis() - start, 40u);
  b.unlock();
  releaser.join();
  b.waitForThread();
}

// Spins on the base part's flag only, so the loop stays sound while the base
// destructor runs after the derived part is gone.
void spinUntilStopped(const ofThread& thread, std::atomic<bool>& entered, std::atomic<bool>& done) {
  entered = true;
  while (thread.isThreadRunning()) ofSleepMillis(1);
  done = true;
}

TEST(ThreadTest, BaseDestructorStopsARunningThread) {
  // A derived class that forgets to stop its loop: the base destructor still
  // stops the thread and waits for it, so it never outlives the object.
  static std::atomic<bool> entered{false}, done{false};
  struct Forgetful : ofThread {
    void threadedFunction() override { spinUntilStopped(*this, entered, done); }
  };
  {
    Forgetful f;
    f.startThread();
    // The thread has made its virtual call before the destructors begin.
    ASSERT_TRUE(waitUntil([] { return bool(entered); }));
  }
  EXPECT_TRUE(done);
}

TEST(ThreadTest, AThrowingFunctionClearsTheFlagAndIsLogged) {
  struct Thrower : ofThread {
    ~Thrower() override { waitForThread(true); }
    void threadedFunction() override { throw std::runtime_error("bad frame"); }
  };
  Thrower t;
  testing::internal::CaptureStderr();
  t.startThread();
  const bool cleared = waitUntil([&] { return !t.isThreadRunning(); });
  t.waitForThread(false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cleared);
  EXPECT_NE(log.find("ended by an exception: bad frame"), std::string::npos) << log;
  t.startThread();  // and it can start again
  t.waitForThread(false);
  EXPECT_FALSE(t.isThreadRunning());
}
