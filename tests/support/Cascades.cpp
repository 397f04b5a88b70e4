/*
 * Builds a one-stage, one-stump detector in memory: the stump's feature weighs the left half of
 * the window against the whole window, the stage threshold is -1, and no neighbours are required.
 */
#include "Cascades.h"

namespace testsupport {

modelwriter::Detector AcceptAllDetector(int window, double scale, int minsize, double step) {
  modelwriter::Detector d;
  d.neighbours = 0;
  d.minsize = minsize;
  d.scale = scale;
  d.step = step;
  modelwriter::HaarCascade& c = d.cascade;
  c.width = c.height = window;
  modelwriter::HaarNode node;
  node.right = -1;
  // A weight of -1 over the whole window plus 2 over its left half gives the left half's sum minus
  // the right half's sum.
  node.rects[0] = {-1, 0, 0, window, window};
  node.rects[1] = {2, 0, 0, window / 2, window};
  modelwriter::HaarClassifier classifier;
  classifier.nodes = {node};
  modelwriter::HaarStage stage;
  stage.threshold = -1;
  stage.classifiers = {classifier};
  c.stages = {stage};
  return d;
}

}  // namespace testsupport
