#include "StillModel.h"

#include <sys/stat.h>

#include <opencv2/imgproc.hpp>

#include "ModelWriter.h"
#include "ofFileUtils.h"

namespace wrappertest {

namespace {

testsupport::SmallModel stillModel(int views) {
  testsupport::SmallModel model(66, 2, views);
  for (auto& view : model.clm._experts)
    for (auto& expert : view)
      for (auto& patch : expert._patches) patch._slope = 0;
  for (auto& check : model.checkers._fcheck) check._bias = 1e6;

  modelwriter::Detector& d = model.detector;
  d.neighbours = 0;
  d.minsize = 0;
  d.scale = 1.0;
  d.step = 1.25;
  modelwriter::HaarCascade& c = d.cascade;
  c.width = c.height = 60;
  modelwriter::HaarNode node;
  node.right = -1;
  node.rects[0] = {-1, 0, 0, 60, 60};
  node.rects[1] = {2, 0, 0, 30, 60};
  modelwriter::HaarClassifier classifier;
  classifier.nodes = {node};
  modelwriter::HaarStage stage;
  stage.threshold = -1;
  stage.classifiers = {classifier};
  c.stages = {stage};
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
  dir.write("data/model/face.model", model.TrackerText());
  dir.write("data/model/face.tri", model.TriText());
  dir.write("data/model/face.con", model.ConText());
  ofSetDataPathRoot(data);
}

StillModel::~StillModel() { ofSetDataPathRoot(previousRoot); }

cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat m(rows, cols, CV_8U);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  return m;
}

cv::Mat Rgb(const cv::Mat& grey) {
  cv::Mat rgb;
  cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
  return rgb;
}

}  // namespace wrappertest
