// The face tracker on a worker thread: update hands the frame over and takes
// back the results of the worker's last completed fit, one frame old or more.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>
#include <Poco/Mutex.h>
#include <opencv2/core/core.hpp>

#include "ofLog.h"
#include "ofThread.h"
#include "ofUtils.h"
#include "ofxFaceFitter.h"

class ofxFaceFitterThreaded : public ofxFaceFitter, public ofThread {
 public:
  ofxFaceFitterThreaded()
      : workerHasFrame(false),
        frameWaiting(false),
        workerFaceLost(true),
        meanPointsValid(false),
        orientation(0, 0, 0),
        scale(0),
        position(0, 0) {}

  // The owner's start, once: the face lost, the model loaded on the calling
  // thread (a missing file ends the process there), then the worker, which
  // loads its own copy. Set the settings before it.
  void start() {
    faceLost = true;
    ofxFaceFitter::setup();
    startThread(true, false);
  }

  bool update(cv::Mat image) override {
    {
      Poco::FastMutex::ScopedLock hold(handoverMutex);
      image.copyTo(pendingFrame);
      objectPointsCopy = workerObjectPoints;
      imagePointsCopy = workerImagePoints;
      meanObjectPointsCopy = workerMeanObjectPoints;
      objectPointsMatCopy = workerObjectPointsMat;
      faceLost = workerFaceLost;
      frameWaiting = true;
    }
    if (getFound()) meanPointsValid = true;
    return getFound();
  }

  // No per-landmark visibility is handed over: every landmark of a found face counts.
  bool getVisibility(int) const override { return getFound(); }
  ofVec2f getImagePoint(int i) const override { return getFound() ? imagePointsCopy[i] : ofVec2f(0, 0); }
  ofVec3f getObjectPoint(int i) const override { return getFound() ? objectPointsCopy[i] : ofVec3f(0, 0, 0); }
  ofVec3f getMeanObjectPoint(int i) const override {
    return meanPointsValid ? meanObjectPointsCopy[i] : ofVec3f(0, 0, 0);
  }
  const cv::Mat& getObjectPointsMat() const override { return objectPointsMatCopy; }
  ofVec2f getPosition() const override {
    Poco::FastMutex::ScopedLock hold(handoverMutex);
    return position;
  }
  float getScale() const override {
    Poco::FastMutex::ScopedLock hold(handoverMutex);
    return scale;
  }
  ofVec3f getOrientation() const override {
    Poco::FastMutex::ScopedLock hold(handoverMutex);
    return orientation;
  }
  // The worker's fits published so far. Two more than before an update
  // means a fit that began after that update's hand-over has been published.
  long long getFitsPublished() const {
    Poco::FastMutex::ScopedLock hold(handoverMutex);
    return fitsPublished;
  }

  ~ofxFaceFitterThreaded() override {
    stopThread();
    ofSleepMillis(500);
    waitForThread();
  }

 protected:
  void threadedFunction() override {
    std::unique_ptr<ofxFaceFitter> inner(new ofxFaceFitter());
    inner->setup();
    bool failureSaid = false;
    while (isThreadRunning()) {
      {
        Poco::FastMutex::ScopedLock hold(handoverMutex);
        workerHasFrame = frameWaiting;
        if (workerHasFrame) pendingFrame.copyTo(workerFrame);
      }
      // Read without the lock: nothing changes the settings once the worker runs.
      inner->setRescale(rescale);
      inner->setIterations(iterations);
      inner->setClamp(clamp);
      inner->setTolerance(tolerance);
      inner->setAttempts(attempts);
      inner->setUseInvisible(useInvisible);
      if (workerHasFrame) {
        const std::string failure = fit(*inner, workerFrame);
        if (!failure.empty() && !failureSaid) {
          // OpenCV ends its messages with a line end.
          ofLogError("ofxFaceFitterThreaded") << "a fit failed and counts as a lost face; later failures do the same "
                                                 "without a word: "
                                              << failure.substr(0, failure.find_last_not_of(" \n") + 1);
          failureSaid = true;
        }
      } else {
        ofSleepMillis(4);
      }
      {
        Poco::FastMutex::ScopedLock hold(handoverMutex);
        workerObjectPoints = inner->getObjectPoints();
        workerImagePoints = inner->getImagePoints();
        workerMeanObjectPoints = inner->getMeanObjectPoints();
        workerFaceLost = !inner->getFound();
        position = inner->getPosition();
        orientation = inner->getOrientation();
        scale = inner->getScale();
        workerObjectPointsMat = inner->getObjectPointsMat().clone();
        if (workerHasFrame) fitsPublished++;
      }
    }
  }

  // One update of the worker's tracker; "" when it returned, else what it threw.
  // A fit that throws costs its pass only: the face is lost and the next pass
  // starts with detection.
  static std::string fit(ofxFaceFitter& inner, const cv::Mat& frame) {
    std::string failure;
    try {
      inner.update(frame);
    } catch (const std::exception& e) {
      failure = *e.what() ? e.what() : "a std::exception without a message";
    } catch (...) {
      failure = "an exception that is not a std::exception";
    }
    if (!failure.empty()) {
      inner.faceLost = true;
      inner.reset();
    }
    return failure;
  }

 public:
  // Two threads meet here: the owner's, which calls update and the getters,
  // and the worker, which runs threadedFunction.
  // handoverMutex guards the handover, used only with it held: frameWaiting
  //   and pendingFrame, which update writes; workerObjectPoints,
  //   workerImagePoints, workerMeanObjectPoints, workerObjectPointsMat,
  //   workerFaceLost, orientation, scale, position and fitsPublished, which the
  //   worker writes after every fit. The pose getters lock for each read, so the pose can be
  //   one fit newer than the points update copied.
  // The worker alone uses workerHasFrame and workerFrame: it copies
  //   pendingFrame under the lock and fits the copy without it.
  // The owner's thread alone uses objectPointsCopy, imagePointsCopy,
  //   meanObjectPointsCopy, objectPointsMatCopy and meanPointsValid, without
  //   the lock: what update copied out for the getters. So is the base's
  //   faceLost, which update sets under the lock.
  // The base's settings are set before start and then only read, by the
  //   worker, without the lock.
  mutable Poco::FastMutex handoverMutex;
  bool workerHasFrame;
  bool frameWaiting;
  cv::Mat pendingFrame, workerFrame;
  std::vector<ofVec3f> objectPointsCopy, workerObjectPoints;
  std::vector<ofVec2f> imagePointsCopy, workerImagePoints;
  std::vector<ofVec3f> meanObjectPointsCopy, workerMeanObjectPoints;
  bool workerFaceLost;
  bool meanPointsValid;
  ofVec3f orientation;
  float scale;
  ofVec2f position;
  long long fitsPublished = 0;
  cv::Mat workerObjectPointsMat, objectPointsMatCopy;
};
