// How the kit and the see-through window report a failure, the one way:
// - A call that can fail answers false (null from one that makes an object;
//   an allocate() leaves its object unallocated) and says why in one line,
//   ofLogError("<class>"), naming the call or what it failed on (the file,
//   the size, the device). The caller decides what follows.
// - A part whose failure lasts while it retries (the camera device under the
//   grabber) answers false and keeps the problem in words for the part above
//   it, which tells each distinct problem once.
// - A failure the kit cannot start past (no X display, no window) is one
//   ofLogFatalError line, then the runner's ofExit(OF_EXIT_FATAL); the window
//   reaches that exit through the hooks the runner hands it.
#pragma once

#include <sstream>
#include <string>

// The status a failure the kit cannot start past ends the process with.
constexpr int OF_EXIT_FATAL = 1;

enum ofLogLevel { OF_LOG_VERBOSE, OF_LOG_NOTICE, OF_LOG_WARNING, OF_LOG_ERROR, OF_LOG_FATAL_ERROR, OF_LOG_SILENT };

// Messages below this level are dropped; OF_LOG_NOTICE at start.
void ofSetLogLevel(ofLogLevel level);
ofLogLevel ofGetLogLevel();

// A stream-style log statement: ofLogError("module") << "text" << value;
// The whole statement becomes one line on standard error, written when the
// statement ends: "[ error ] module: text" ("[ error ] text" without a module).
class ofLog {
 public:
  ofLog(ofLogLevel level, const std::string& module = "");
  ofLog(const ofLog&) = delete;
  ofLog& operator=(const ofLog&) = delete;
  ~ofLog();

  template <typename T>
  ofLog& operator<<(const T& value) {
    message << value;
    return *this;
  }

 private:
  ofLogLevel level;
  std::string module;
  std::ostringstream message;
};

class ofLogVerbose : public ofLog {
 public:
  explicit ofLogVerbose(const std::string& module = "") : ofLog(OF_LOG_VERBOSE, module) {}
};
class ofLogNotice : public ofLog {
 public:
  explicit ofLogNotice(const std::string& module = "") : ofLog(OF_LOG_NOTICE, module) {}
};
class ofLogWarning : public ofLog {
 public:
  explicit ofLogWarning(const std::string& module = "") : ofLog(OF_LOG_WARNING, module) {}
};
class ofLogError : public ofLog {
 public:
  explicit ofLogError(const std::string& module = "") : ofLog(OF_LOG_ERROR, module) {}
};
class ofLogFatalError : public ofLog {
 public:
  explicit ofLogFatalError(const std::string& module = "") : ofLog(OF_LOG_FATAL_ERROR, module) {}
};
