// The detector, loaded from a model holding OpenCV's frontal face cascade,
// against cv::CascadeClassifier on the same cascade file, on photographs with
// a face and on frames without one. Photographs: grace_hopper.jpg, official
// US Navy portrait of Grace Hopper, public domain (Debian python-matplotlib-data);
// astronaut.png, NASA portrait of Eileen Collins, public domain, "no known
// copyright restrictions" (Debian python3-skimage). Frames without a face:
// seeded noise, a flat frame, the background of the astronaut photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>
#include <vector>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "FaceFit/FDet.h"
#include "FaceImages.h"
#include "HaarXml.h"
#include "ModelWriter.h"

namespace {

struct Settings {
  double scale;
  int minsize;
  double step;
  int neighbours;
};

// What the detector must answer: the same shrink and equalisation by hand,
// OpenCV's own search, the largest box (the topmost, then leftmost, of equals)
// scaled back with truncation.
cv::Rect expected(cv::CascadeClassifier& reference, const cv::Mat& grey, const Settings& s, int* count) {
  const cv::Size size((int)lrint(grey.cols / s.scale), (int)lrint(grey.rows / s.scale));
  cv::Mat small;
  cv::resize(grey, small, size, 0, 0, cv::INTER_LINEAR);
  cv::equalizeHist(small, small);
  const int m = (int)(s.minsize / s.scale);
  std::vector<cv::Rect> boxes;
  reference.detectMultiScale(small, boxes, s.step, s.neighbours, 0, cv::Size(m, m), cv::Size());
  *count = (int)boxes.size();
  if (boxes.empty()) return cv::Rect();
  const cv::Rect best = *std::min_element(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return std::make_tuple(-a.area(), a.y, a.x, a.width) < std::make_tuple(-b.area(), b.y, b.x, b.width);
  });
  return cv::Rect((int)(best.x * s.scale), (int)(best.y * s.scale), (int)(best.width * s.scale),
                  (int)(best.height * s.scale));
}

TEST(FDetFaces, AgreesWithOpenCVOnPhotographsAndEmptyFrames) {
  const std::string path = haarxml::Opencv("haarcascade_frontalface_alt2.xml");
  cv::CascadeClassifier reference(path);
  ASSERT_FALSE(reference.empty()) << path;
  const modelwriter::HaarCascade cascade = modelwriter::ReadCascade(path);
  ASSERT_EQ(cascade.stages.size(), 20u);

  const Settings settings[] = {{1.0, 30, 1.1, 2}, {2.0, 60, 1.2, 3}, {1.5, 45, 1.1, 3}};
  const std::vector<faceimages::Image> faces = faceimages::Faces(), empty = faceimages::NoFaces();
  for (const Settings& s : settings) {
    std::istringstream model(
        modelwriter::Text(modelwriter::Detector{s.neighbours, s.minsize, s.scale, s.step, cascade}));
    FACEFIT::FDet det;
    det.Read(model);
    for (const auto* list : {&faces, &empty}) {
      const bool withFace = list == &faces;
      for (const faceimages::Image& im : *list) {
        if (im.grey.empty()) continue;
        SCOPED_TRACE(im.name + " at scale " + std::to_string(s.scale));
        int count = 0;
        const cv::Rect want = expected(reference, im.grey, s, &count);
        const cv::Rect before = det._box;
        const cv::Rect got = det.Detect(im.grey);
        EXPECT_EQ(got, want);
        EXPECT_EQ(det._nfound, count);
        EXPECT_EQ(det._box, withFace ? want : before);
        if (withFace) {
          EXPECT_FALSE(got.empty());
          EXPECT_TRUE((cv::Rect(0, 0, im.grey.cols, im.grey.rows) & got) == got);
        } else {
          EXPECT_EQ(got, cv::Rect());
        }
      }
    }
  }
}

}  // namespace
