// The tracker's fits on the synthetic face, frame by frame, against the
// landmarks recorded from the serial fit the tracker had before it used the
// cores: detection, then template searches, with moves, turns and expressions.
// Each landmark must stay within 1e-6 px, and the fit must not depend on how
// many threads OpenCV's pool has.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <opencv2/core.hpp>

#include "FaceFixture.h"
#include "RecordedFits.h"

namespace {

using facegen::Expression;
using facegen::Pose;
constexpr int n = facegen::SyntheticFace::n;

struct Frame {
  Pose pose;
  Expression expr;
  bool detect;  // from the detector (windows 11, 9, 7); otherwise tracked (window 7)
};
const Frame kFrames[] = {
    {{2.0, 0.0, 0.0, 0.0, 300, 240}, {}, true},
    {{2.0, 0.0, 0.01, -0.01, 304, 242}, {}, false},
    {{2.05, 0.02, 0.03, -0.02, 309, 244}, {0.4, 1, 0.2}, false},
    {{2.1, 0.02, 0.05, -0.03, 313, 247}, {0, 0.8, 0.6}, false},
    {{1.9, 0.02, -0.05, 0.04, 360, 250}, {1, 1, 0.3}, true},
    {{1.9, 0.03, -0.06, 0.05, 364, 253}, {1, 0.2, 0}, false},
};
constexpr int kFrameCount = sizeof(kFrames) / sizeof(kFrames[0]);

// The fitted 2n x 1 shapes of the sequence, each after its Track (which must succeed).
std::vector<cv::Mat> FitSequence() {
  const facegen::SyntheticFace& face = facetest::Face();
  std::unique_ptr<FACEFIT::Tracker> tracker = facetest::LoadedTracker();
  std::vector<cv::Mat> shapes;
  for (const Frame& f : kFrames) {
    std::vector<int> windows = f.detect ? std::vector<int>{11, 9, 7} : std::vector<int>{7};
    if (f.detect) tracker->_frameCount = -1;
    EXPECT_EQ(tracker->Track(facegen::Grey(face.Render(f.pose, f.expr)), windows, -1, 10, 3.0, 0.01, true), 0);
    shapes.push_back(tracker->_fittedShape.clone());
  }
  return shapes;
}

TEST(RecordedFit, EveryLandmarkAsRecordedWhateverTheThreadCount) {
  const int threads = cv::getNumThreads();
  std::vector<std::vector<cv::Mat>> runs;
  for (int t : {1, threads}) {
    cv::setNumThreads(t);
    runs.push_back(FitSequence());
  }
  cv::setNumThreads(threads);
  ASSERT_EQ(sizeof(recordedfits::kShapes) / sizeof(recordedfits::kShapes[0]), std::size_t(kFrameCount));
  for (int k = 0; k < kFrameCount; k++) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    for (int i = 0; i < 2 * n; i++) {
      EXPECT_NEAR(runs[0][k].at<double>(i), recordedfits::kShapes[k][i], 1e-6) << "coordinate " << i;
      EXPECT_EQ(runs[0][k].at<double>(i), runs[1][k].at<double>(i)) << "coordinate " << i;
    }
  }
}

}  // namespace
