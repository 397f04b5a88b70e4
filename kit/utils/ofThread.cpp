#include "ofThread.h"

#include "ofLog.h"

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
  threadedFunction();
  threadRunning = false;
}
