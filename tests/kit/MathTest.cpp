/*
 * Checks the ofMath helpers and ofToString: ofMap with and without clamping over reversed, empty
 * and infinite ranges and NaN, the bounds, coverage and seeding of ofRandom, the default seed of
 * separate processes, and ofClamp, ofLerp, angle conversion and number formatting.
 */
#include "ofMath.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(MathTest, MapWithAndWithoutClamp) {
  struct Case {
    float value, inMin, inMax, outMin, outMax;
    bool clamp;
    float expected;
  };
  // For example {2.5, 0, 10, 100, 0} maps to 100 + 0.25 * (0 - 100) = 75, and {2, 10, 0, 0, 100}
  // maps to 0 + (2 - 10) / (0 - 10) * 100 = 80; an empty input range gives outMin, 20.
  const Case cases[] = {
      {5, 0, 10, 0, 100, false, 50},   {15, 0, 10, 0, 100, false, 150},  {15, 0, 10, 0, 100, true, 100},
      {-3, 0, 10, 0, 100, true, 0},    {2.5f, 0, 10, 100, 0, false, 75},  // falling output range
      {-5, 0, 10, 100, 0, true, 100},                                     // clamped into [0, 100] whichever way it runs
      {20, 0, 10, 100, 0, true, 0},    {2, 10, 0, 0, 100, false, 80},     // inMin > inMax
      {-5, 10, 0, 0, 100, true, 100},  {12, 10, 0, 0, 100, true, 0},     {-Inf, 0, 100, 0, 30, true, 0},
      {Inf, 0, 100, 0, 30, true, 30},  {NaN, 0, 10, 0, 100, true, 0},  // not a number: the output's minimum
      {NaN, 0, 10, 100, 0, true, 100}, {7, 3, 3, 20, 40, false, 20},   // empty input range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ofMap(" << c.value << ", " << c.inMin << ", " << c.inMax << ", " << c.outMin
                                    << ", " << c.outMax << ", " << c.clamp << ")");
    EXPECT_FLOAT_EQ(ofMap(c.value, c.inMin, c.inMax, c.outMin, c.outMax, c.clamp), c.expected);
  }
  // Without clamping, NaN passes through instead of becoming the output's minimum.
  EXPECT_TRUE(std::isnan(ofMap(NaN, 0, 10, 0, 100)));
}

TEST(MathTest, RandomStaysWithinItsBounds) {
  ofSeedRandom(1234);
  struct Case {
    float a, b;
  };
  // (a, b) = (max, NaN) stands for ofRandom(max).
  const Case cases[] = {{1, NAN}, {40, NAN}, {-3, NAN}, {-40, 40},     {40, -40},
                        {8, 20},  {33, 23},  {-3, 0},   {1e-6f, 2e-6f}};
  for (const Case& c : cases) {
    bool single = std::isnan(c.b);
    // A single argument draws between 0 and a, so a = -3 gives the range [-3, 0].
    float lo = single ? std::min(0.0f, c.a) : std::min(c.a, c.b);
    float hi = single ? std::max(0.0f, c.a) : std::max(c.a, c.b);
    float seenMin = hi, seenMax = lo;
    for (int i = 0; i < 20000; i++) {
      float r = single ? ofRandom(c.a) : ofRandom(c.a, c.b);
      ASSERT_GE(r, lo) << c.a << ", " << c.b;
      // With a negative single argument the upper bound 0 may be returned, so only <= holds; every
      // other case keeps its upper bound exclusive.
      if (single && c.a < 0)
        ASSERT_LE(r, hi) << c.a;
      else
        ASSERT_LT(r, hi) << c.a << ", " << c.b;
      seenMin = std::min(seenMin, r);
      seenMax = std::max(seenMax, r);
    }
    // The draws cover the range, not a corner of it.
    EXPECT_LT(seenMin, lo + (hi - lo) * 0.01f) << c.a << ", " << c.b;
    EXPECT_GT(seenMax, hi - (hi - lo) * 0.01f) << c.a << ", " << c.b;
  }
  // An empty range returns its single value exactly.
  EXPECT_EQ(ofRandom(0), 0.0f);
  EXPECT_EQ(ofRandom(5, 5), 5.0f);
}

TEST(MathTest, RandomSequenceFollowsTheSeed) {
  ofSeedRandom(77);
  float first[5];
  for (float& f : first) f = ofRandom(1000);
  ofSeedRandom(77);
  // Reseeding with the same value replays the same sequence.
  for (float f : first) EXPECT_EQ(ofRandom(1000), f);
}

TEST(MathTest, DefaultSeedDiffersBetweenProcessesStartedTogether) {
  // Two processes seeded in the same instant differ through their process ids.
  int fds[2][2];
  pid_t pids[2];
  for (int k = 0; k < 2; k++) {
    ASSERT_EQ(pipe(fds[k]), 0);
    pids[k] = fork();
    ASSERT_GE(pids[k], 0);
    if (pids[k] == 0) {
      ofSeedRandom();
      float draws[4];
      for (float& f : draws) f = ofRandom(1.0f);
      // _exit skips atexit handlers and stdio flushing, so the child does not repeat the parent's
      // test teardown or buffered output.
      if (write(fds[k][1], draws, sizeof draws) != sizeof draws) _exit(1);
      _exit(0);
    }
    // The parent closes its write end so that a read sees end of file if the child exits without
    // writing.
    close(fds[k][1]);
  }
  float draws[2][4];
  for (int k = 0; k < 2; k++) {
    ASSERT_EQ(read(fds[k][0], draws[k], sizeof draws[k]), ssize_t(sizeof draws[k]));
    close(fds[k][0]);
    int status = 0;
    waitpid(pids[k], &status, 0);
  }
  bool same = true;
  for (int i = 0; i < 4; i++) same = same && draws[0][i] == draws[1][i];
  EXPECT_FALSE(same);
}

TEST(MathTest, ClampLerpAndAngles) {
  EXPECT_EQ(ofClamp(5, 0, 3), 3);
  // The bounds may be given in either order; here they are 3 and 0, so -5 clamps to 0.
  EXPECT_EQ(ofClamp(-5, 3, 0), 0);  // bounds in either order
  EXPECT_FLOAT_EQ(ofLerp(10, 20, 0.3f), 13);
  EXPECT_FLOAT_EQ(ofLerp(10, 20, 1.5f), 25);  // not clamped
  EXPECT_FLOAT_EQ(ofRadToDeg(float(PI) / 2), 90);
  EXPECT_FLOAT_EQ(ofDegToRad(180), float(PI));
  EXPECT_DOUBLE_EQ(TWO_PI, 2 * PI);
}

TEST(MathTest, ToStringDefaultAndFixedPrecision) {
  // The default format keeps six significant digits and switches to exponent form for large
  // values, as 1234567 shows.
  EXPECT_EQ(ofToString(29.970029f), "29.97");  // six significant digits
  EXPECT_EQ(ofToString(1234567.0f), "1.23457e+06");
  EXPECT_EQ(ofToString(1.0f / 3, 2), "0.33");
  EXPECT_EQ(ofToString(2.0, 3), "2.000");
  EXPECT_EQ(ofToString(42), "42");
}
