/*
 * Builds the still 66-landmark model and writes it out as a data folder: every patch slope is
 * zeroed, every failure check gets a bias of 1e6 and the detector is the accept-all one. The
 * constructor writes the model files into a temporary data/model folder and points the kit's data
 * root there; the destructor restores the previous root. Rgb widens a grey frame to three equal
 * channels.
 */
#include "StillModel.h"

#include <sys/stat.h>

#include <opencv2/imgproc.hpp>

#include "Cascades.h"
#include "ofFileUtils.h"

namespace wrappertest {

namespace {

testsupport::SmallModel stillModel(int views) {
  testsupport::SmallModel model(66, 2, views);
  for (auto& view : model.clm._experts)
    for (auto& expert : view)
      for (auto& patch : expert._patches) patch._slope = 0;
  for (auto& check : model.checkers._fcheck) check._bias = 1e6;

  model.detector = testsupport::AcceptAllDetector();
  // About 80 pixels across the face in a box of a 640 x 480 frame.
  model.placement[0] = 0.018;
  model.placement[3] = 0.0;
  return model;
}

}  // namespace

StillModel::StillModel(int views) : model(stillModel(views)), previousRoot(ofGetDataPathRoot()) {
  data = dir.path() + "/data/";
  mkdir(data.c_str(), 0755);
  mkdir((data + "model").c_str(), 0755);
  model.WriteModelFiles(data + "model");
  ofSetDataPathRoot(data);
}

StillModel::~StillModel() { ofSetDataPathRoot(previousRoot); }

cv::Mat Rgb(const cv::Mat& grey) {
  cv::Mat rgb;
  cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
  return rgb;
}

}  // namespace wrappertest
