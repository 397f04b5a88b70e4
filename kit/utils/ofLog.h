#pragma once

#include <sstream>
#include <string>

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
