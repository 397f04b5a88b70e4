#include "HaarXml.h"

#include <vector>
#include <opencv2/core.hpp>

namespace haarxml {

std::string Opencv(const std::string& name) { return "/usr/share/opencv4/haarcascades/" + name; }

modelwriter::HaarCascade ReadCascade(const std::string& path) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  CV_Assert(fs.isOpened());
  const cv::FileNode root = fs["cascade"];
  CV_Assert((std::string)root["stageType"] == "BOOST" && (std::string)root["featureType"] == "HAAR");
  modelwriter::HaarCascade out;
  out.width = (int)root["width"];
  out.height = (int)root["height"];

  struct Feature {
    int tilted = 0;
    modelwriter::HaarRect rects[3];
  };
  std::vector<Feature> features;
  for (const cv::FileNode& fn : root["features"]) {
    Feature f;
    f.tilted = fn["tilted"].empty() ? 0 : (int)fn["tilted"];
    int k = 0;
    for (const cv::FileNode& rn : fn["rects"]) {
      CV_Assert(k < 3 && rn.size() == 5);
      f.rects[k++] = {(float)rn[4], (int)rn[0], (int)rn[1], (int)rn[2], (int)rn[3]};
    }
    features.push_back(f);
  }

  const cv::FileNode stages = root["stages"];
  const int count = (int)stages.size();
  for (int i = 0; i < count; i++) {
    const cv::FileNode sn = stages[i];
    modelwriter::HaarStage stage;
    stage.parent = i - 1;
    stage.next = -1;
    stage.child = i + 1 < count ? i + 1 : -1;
    stage.threshold = (float)sn["stageThreshold"];
    for (const cv::FileNode& wn : sn["weakClassifiers"]) {
      std::vector<double> internal, leaves;
      wn["internalNodes"] >> internal;
      wn["leafValues"] >> leaves;
      CV_Assert(internal.size() % 4 == 0 && leaves.size() == internal.size() / 4 + 1);
      modelwriter::HaarClassifier cl;
      for (size_t j = 0; j < internal.size() / 4; j++) {
        const int featureIndex = (int)internal[4 * j + 2];
        CV_Assert(featureIndex >= 0 && featureIndex < (int)features.size());
        modelwriter::HaarNode node;
        node.threshold = (float)internal[4 * j + 3];
        node.left = (int)internal[4 * j];
        node.right = (int)internal[4 * j + 1];
        node.alpha = (float)leaves[j];
        node.tilted = features[featureIndex].tilted;
        for (int k = 0; k < 3; k++) node.rects[k] = features[featureIndex].rects[k];
        cl.nodes.push_back(node);
      }
      cl.finalAlpha = (float)leaves.back();
      stage.classifiers.push_back(cl);
    }
    out.stages.push_back(stage);
  }
  return out;
}

Cascade Build(const modelwriter::HaarCascade& c) {
  Cascade out(cvCreateHaarClassifierCascade((int)c.stages.size(), cvSize(c.width, c.height)));
  for (size_t i = 0; i < c.stages.size(); i++) {
    const modelwriter::HaarStage& s = c.stages[i];
    CvHaarStageClassifier& stage = out->stage_classifier[i];
    stage.parent = s.parent;
    stage.next = s.next;
    stage.child = s.child;
    stage.threshold = s.threshold;
    cvAllocHaarStageClassifiers(&stage, (int)s.classifiers.size());
    for (size_t j = 0; j < s.classifiers.size(); j++) {
      const modelwriter::HaarClassifier& cl = s.classifiers[j];
      CvHaarClassifier& dst = stage.classifier[j];
      cvAllocHaarClassifierNodes(&dst, (int)cl.nodes.size());
      for (size_t k = 0; k < cl.nodes.size(); k++) {
        const modelwriter::HaarNode& n = cl.nodes[k];
        dst.threshold[k] = n.threshold;
        dst.left[k] = n.left;
        dst.right[k] = n.right;
        dst.alpha[k] = n.alpha;
        dst.haar_feature[k].tilted = n.tilted;
        for (int r = 0; r < 3; r++) {
          dst.haar_feature[k].rect[r].r = cvRect(n.rects[r].x, n.rects[r].y, n.rects[r].width, n.rects[r].height);
          dst.haar_feature[k].rect[r].weight = n.rects[r].weight;
        }
      }
      dst.alpha[cl.nodes.size()] = cl.finalAlpha;
    }
  }
  return out;
}

}  // namespace haarxml
