/*
 * Checks the ofLog stream statements: each statement writes one "[level] module: message" line to
 * standard error and nothing to standard output, levels below the current one are dropped, and
 * lines from concurrent threads stay whole. The fixture restores the log level after each test.
 */
#include "ofLog.h"
#include "ofVec2f.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

class LogTest : public testing::Test {
 protected:
  // The level is read when the fixture is built and restored in TearDown, since LevelFilter ends
  // at the silent level.
  ofLogLevel saved = ofGetLogLevel();
  void TearDown() override { ofSetLogLevel(saved); }
};

}  // namespace

TEST_F(LogTest, OneLinePerStatementOnStandardError) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ofLogError("ofGraphics") << "ofSetupScreenOrtho() with orientation and vflip is deprecated,";
  // An empty module name drops the "module: " part, as the second expected line shows.
  ofLogError("") << "Make sure you've placed the files " << 3 << " files";
  // An ofVec2f streams as "1, 2".
  ofLogWarning("mod") << "w " << 1.5f << " " << ofVec2f(1, 2);
  ofLogNotice("mod") << "n";
  ofLogVerbose("mod") << "hidden at the default level";
  ofLogFatalError() << "f";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Level tags are padded to the same width: "[ error ]", "[warning]", "[notice ]", "[ fatal ]".
  EXPECT_EQ(err,
            "[ error ] ofGraphics: ofSetupScreenOrtho() with orientation and vflip is deprecated,\n"
            "[ error ] Make sure you've placed the files 3 files\n"
            "[warning] mod: w 1.5 1, 2\n"
            "[notice ] mod: n\n"
            "[ fatal ] f\n");
}

TEST_F(LogTest, LevelFilter) {
  ofSetLogLevel(OF_LOG_VERBOSE);
  testing::internal::CaptureStderr();
  ofLogVerbose("v") << "shown";
  ofSetLogLevel(OF_LOG_ERROR);
  ofLogWarning("w") << "dropped";
  ofLogError("e") << "kept";
  ofSetLogLevel(OF_LOG_SILENT);
  // At the silent level even fatal messages are dropped.
  ofLogFatalError("f") << "dropped";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[verbose] v: shown\n[ error ] e: kept\n");
}

TEST_F(LogTest, LinesFromSeveralThreadsStayWhole) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      // 4 threads times 200 lines gives the 800 lines counted below.
      for (int i = 0; i < 200; i++) ofLogNotice("t") << "thread " << t << " line " << i << " end";
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(testing::internal::GetCapturedStderr());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    count++;
    int t = -1, i = -1;
    char end[4] = {};
    // If two statements interleaved, the prefix or the trailing word would break, so sscanf would
    // match fewer than three fields or end would differ; %3s fits the four-byte end buffer.
    ASSERT_EQ(sscanf(line.c_str(), "[notice ] t: thread %d line %d %3s", &t, &i, end), 3) << line;
    EXPECT_STREQ(end, "end");
  }
  EXPECT_EQ(count, 800);
}
