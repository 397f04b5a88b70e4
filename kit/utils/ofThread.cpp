#include "ofThread.h"

#include "ofLog.h"

#include <exception>

ofThread::~ofThread() { waitForThread(true); }

void ofThread::startThread(bool blockingLock, bool verboseLog) {
  if (thread.isRunning()) {
    ofLogWarning("ofThread") << "startThread(): thread " << thread.name() << " is already running";
    return;
  }
  // A finished thread must be joined before its Poco::Thread can start again.
  waitForThread(false);
  blocking = blockingLock;
  verbose = verboseLog;
  threadRunning = true;
  thread.start(*this);
  joinable = true;
  if (verbose) ofLogVerbose("ofThread") << "startThread(): thread " << thread.name() << " started";
}

void ofThread::stopThread() { threadRunning = false; }

void ofThread::waitForThread(bool stop) {
  if (stop) stopThread();
  // Poco throws on a second join and on a thread joining itself.
  if (!joinable || Poco::Thread::current() == &thread) return;
  thread.join();
  joinable = false;
}

bool ofThread::lock() {
  if (blocking) {
    mutex.lock();
    return true;
  }
  return mutex.tryLock();
}

void ofThread::unlock() { mutex.unlock(); }

void ofThread::run() {
  // Poco swallows what escapes a thread without a word: say what ended it, and
  // clear the flag whichever way the function ends.
  try {
    threadedFunction();
  } catch (const std::exception& e) {
    ofLogError("ofThread") << "thread " << thread.name() << " ended by an exception: " << e.what();
  } catch (...) {
    ofLogError("ofThread") << "thread " << thread.name() << " ended by an unknown exception";
  }
  threadRunning = false;
}
