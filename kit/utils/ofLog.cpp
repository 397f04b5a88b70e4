/*
 * Filters log statements by a process-wide level and writes each one that passes as a single
 * bracketed line on standard error when its ofLog is destroyed.
 */
#include "ofLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Atomic, so one thread can change the level while others are logging.
std::atomic<ofLogLevel> currentLevel{OF_LOG_NOTICE};

const char* levelName(ofLogLevel level) {
  // Each name is padded to seven characters so that messages line up.
  switch (level) {
    case OF_LOG_VERBOSE:
      return "verbose";
    case OF_LOG_NOTICE:
      return "notice ";
    case OF_LOG_WARNING:
      return "warning";
    case OF_LOG_ERROR:
      return " error ";
    case OF_LOG_FATAL_ERROR:
      return " fatal ";
    default:
      return "";
  }
}

}  // namespace

void ofSetLogLevel(ofLogLevel level) { currentLevel = level; }
ofLogLevel ofGetLogLevel() { return currentLevel; }

ofLog::ofLog(ofLogLevel level, const std::string& module) : level(level), module(module) {}

ofLog::~ofLog() {
  // OF_LOG_SILENT and above never print, so setting the level to silent drops everything.
  if (level < currentLevel || level >= OF_LOG_SILENT) return;
  std::string line = std::string("[") + levelName(level) + "] ";
  if (!module.empty()) line += module + ": ";
  line += message.str();
  line += "\n";
  // One write per statement, so lines from several threads do not interleave.
  static std::mutex writeMutex;
  std::lock_guard<std::mutex> hold(writeMutex);
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}
