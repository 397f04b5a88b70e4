/*
 * Converts the model writer's plain cascade into OpenCV 2.x's CvHaarClassifierCascade. It fills
 * the cascade stage by stage, then classifier by classifier, then node by node. The result is
 * owned by a unique_ptr that frees it with cvReleaseHaarClassifierCascade.
 */
#include "HaarXml.h"


namespace haarxml {

std::string Opencv(const std::string& name) { return "/usr/share/opencv4/haarcascades/" + name; }

Cascade Build(const modelwriter::HaarCascade& c) {
  // The cascade is created with one stage slot per model stage, and the loop fills those slots;
  // the window size comes from the model.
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
        // All three rectangle slots are copied, whether or not the feature uses them.
        for (int r = 0; r < 3; r++) {
          dst.haar_feature[k].rect[r].r = cvRect(n.rects[r].x, n.rects[r].y, n.rects[r].width, n.rects[r].height);
          dst.haar_feature[k].rect[r].weight = n.rects[r].weight;
        }
      }
      // The classifier's finalAlpha goes into the slot after the last node's alpha: for a one-node
      // classifier, alpha[0] is the node's value and alpha[1] is finalAlpha.
      dst.alpha[cl.nodes.size()] = cl.finalAlpha;
    }
  }
  return out;
}

}  // namespace haarxml
