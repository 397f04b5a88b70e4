#pragma once

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>

// A worker thread: derive, override threadedFunction, loop while isThreadRunning().
class ofThread : public Poco::Runnable {
 public:
  ofThread() = default;
  ofThread(const ofThread&) = delete;
  ofThread& operator=(const ofThread&) = delete;
  // Owners stop and wait for their thread themselves (the derived part is gone
  // by the time this runs); this only keeps a still running thread from
  // outliving the Poco::Thread and the mutex.
  virtual ~ofThread();

  // Sets the running flag and runs threadedFunction on a new thread. blocking
  // decides how lock() behaves: wait for the mutex, or give up when it is held.
  // Starting a thread that is still alive only logs a warning.
  void startThread(bool blocking = true, bool verbose = false);
  // Clears the running flag only; the thread's own loop ends it.
  void stopThread();
  bool isThreadRunning() const { return threadRunning; }
  // Waits until the thread has ended, after clearing the running flag when stop is set.
  void waitForThread(bool stop = true);

  bool lock();
  void unlock();

  // Poco::Runnable: the new thread's body. Runs threadedFunction and clears
  // the running flag when it ends, by returning or by an exception (logged).
  void run() override;

 protected:
  virtual void threadedFunction() {}

  Poco::Thread thread;
  Poco::FastMutex mutex;
  std::atomic<bool> threadRunning{false};
  bool blocking = true;
  bool verbose = false;

 private:
  bool joinable = false;  // started and not joined yet; owner's thread only
};
