/*
 * Checks the face detector. Read parses a model record (neighbours, minimum size, downscale
 * factor, scale step and a Haar cascade) into a CvHaarClassifierCascade laid out in one memory
 * block the way OpenCV's C API reads it, and refuses values the detection would reject. Detect
 * shrinks a grey frame into small_, runs the library's Haar search with the storage store_, and
 * returns the largest candidate scaled back with truncation, keeping it in _box and the count in
 * _nfound. The read tests compare every field and pointer, and cut the record at each token to
 * check it stops through the fatal handler. The detection tests use an accept-all cascade so the
 * library's own candidates on small_ can be compared with the detector's choice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <opencv2/core.hpp>

#include "Cascades.h"
#include "FaceFit/FDet.h"
#include "FaceFit/IO.h"
#include "HaarXml.h"
#include "ModelWriter.h"
#include "TestSupport.h"

using FACEFIT::FDet;
using FACEFIT::IO;
using modelwriter::HaarCascade;
using modelwriter::HaarClassifier;
using modelwriter::HaarNode;
using modelwriter::HaarStage;
using modelwriter::Text;

namespace {

// Two stages; stage 0 holds a one-node, a node-less and a two-node
// classifier, so that the values change from field to field and a reader that
// consumes too much or too little of the node-less one misreads the rest.
// Children and rectangles are ones the detection accepts.
modelwriter::Detector twoStageDetector() {
  // The field values are arbitrary but distinct, so that a misread field shows up.
  modelwriter::Detector d;
  d.neighbours = 4;
  d.minsize = 37;
  d.scale = 1.7;
  d.step = 1.13;
  d.cascade.width = 24;
  d.cascade.height = 21;
  // v and i change with every field, so no two thresholds, alphas or weights are equal and a
  // shifted read cannot match by chance.
  float v = 0.1f;
  int i = 1;
  auto node = [&](int k, int nodes) {
    HaarNode n;
    n.threshold = v *= -1.7f;
    // A child above zero names a node, and zero or below names leaf -child. For three nodes the
    // (left, right) pairs are (1, -1), (2, -2) and (-2, -3), so they use leaves 0 to 3, one per
    // alpha.
    n.left = k + 1 < nodes ? k + 1 : -k;
    n.right = -(k + 1);
    n.alpha = v *= -1.3f;
    // Alternates upright and tilted features.
    n.tilted = i++ % 2;
    // Inside the window whether tilted or not.
    for (int r = 0; r < 3; r++) n.rects[r] = {v *= 1.1f, 8 + r, 1 + r, 2 + i++ % 5, 3 + i++ % 4};
    return n;
  };
  auto classifier = [&](int nodes) {
    HaarClassifier c;
    for (int k = 0; k < nodes; k++) c.nodes.push_back(node(k, nodes));
    // Stored after the node alphas as alpha[n], making n + 1 alphas for n nodes.
    c.finalAlpha = v *= -2.1f;
    return c;
  };
  HaarStage s0;
  // Stage 0's child is stage 1, whose parent is 0, and neither has a next stage; a next stage is
  // refused below as a tree cascade.
  s0.parent = -1, s0.next = -1, s0.child = 1, s0.threshold = -0.75f;
  s0.classifiers = {classifier(1), classifier(0), classifier(2)};
  HaarStage s1;
  s1.parent = 0, s1.next = -1, s1.child = -1, s1.threshold = 3.0e-7f;
  s1.classifiers = {classifier(3)};
  d.cascade.stages = {s0, s1};
  return d;
}

// The record is read both with its type tag and without it (cut at the first space). A trailing 99
// must still be the next token, which proves Read consumes exactly its record.
TEST(FDetRead, BuildsTheCascadeInOpenCVsLayout) {
  const modelwriter::Detector d = twoStageDetector();
  for (bool readType : {true, false}) {
    std::string text = Text(d);
    if (!readType) text = text.substr(text.find(' ') + 1);
    std::istringstream s(text + " 99");
    FDet det;
    det.Read(s, readType);
    int after = 0;
    s >> after;
    EXPECT_EQ(after, 99) << "the record must be consumed exactly";

    EXPECT_EQ(det._neighbours, 4);
    EXPECT_EQ(det._minsize, 37);
    EXPECT_EQ(det._scale, 1.7);
    EXPECT_EQ(det._step, 1.13);
    ASSERT_NE(det.store_, nullptr);
    const CvHaarClassifierCascade* c = det._haar;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, 0x42500000);
    EXPECT_EQ(c->count, 2);
    EXPECT_EQ(c->orig_window_size.width, 24);
    EXPECT_EQ(c->orig_window_size.height, 21);
    // After Read the runtime window size and scale stay zero and hid_cascade stays null.
    EXPECT_EQ(c->real_window_size.width, 0);
    EXPECT_EQ(c->real_window_size.height, 0);
    EXPECT_EQ(c->scale, 0);
    EXPECT_EQ(c->hid_cascade, nullptr);
    // The stages share the header's block, right after it.
    EXPECT_EQ((const void*)c->stage_classifier, (const void*)(c + 1));
    for (int i = 0; i < 2; i++) {
      const HaarStage& want = d.cascade.stages[i];
      const CvHaarStageClassifier& got = c->stage_classifier[i];
      EXPECT_EQ(got.parent, want.parent);
      EXPECT_EQ(got.next, want.next);
      EXPECT_EQ(got.child, want.child);
      EXPECT_EQ(got.threshold, want.threshold);
      ASSERT_EQ(got.count, (int)want.classifiers.size());
      for (int j = 0; j < got.count; j++) {
        const HaarClassifier& wc = want.classifiers[j];
        const CvHaarClassifier& gc = got.classifier[j];
        const int n = (int)wc.nodes.size();
        ASSERT_EQ(gc.count, n);
        // One block: features, thresholds, left, right, alphas.
        EXPECT_EQ((const void*)gc.threshold, (const void*)(gc.haar_feature + n));
        EXPECT_EQ((const void*)gc.left, (const void*)(gc.threshold + n));
        EXPECT_EQ((const void*)gc.right, (const void*)(gc.left + n));
        EXPECT_EQ((const void*)gc.alpha, (const void*)(gc.right + n));
        for (int k = 0; k < n; k++) {
          const HaarNode& wn = wc.nodes[k];
          EXPECT_EQ(gc.threshold[k], wn.threshold);
          EXPECT_EQ(gc.left[k], wn.left);
          EXPECT_EQ(gc.right[k], wn.right);
          EXPECT_EQ(gc.alpha[k], wn.alpha);
          EXPECT_EQ(gc.haar_feature[k].tilted, wn.tilted);
          for (int r = 0; r < 3; r++) {
            const CvRect& rect = gc.haar_feature[k].rect[r].r;
            EXPECT_EQ(gc.haar_feature[k].rect[r].weight, wn.rects[r].weight);
            EXPECT_EQ(cv::Rect(rect), cv::Rect(wn.rects[r].x, wn.rects[r].y, wn.rects[r].width, wn.rects[r].height));
          }
        }
        // The alpha after the last node alpha is the classifier's final alpha.
        EXPECT_EQ(gc.alpha[n], wc.finalAlpha);
      }
    }
  }
}

// A cascade with no stages still reads: the header has count 0, the window size is set and the
// storage is allocated.
TEST(FDetRead, CascadeWithoutStages) {
  modelwriter::Detector d;
  d.cascade.width = d.cascade.height = 20;
  std::istringstream s(Text(d));
  FDet det;
  det.Read(s);
  ASSERT_NE(det._haar, nullptr);
  EXPECT_EQ(det._haar->count, 0);
  EXPECT_EQ(det._haar->orig_window_size.width, 20);
  EXPECT_NE(det.store_, nullptr);
}

// What the detection would refuse is refused as the file is read.
TEST(FDetReadDeath, CascadeTheDetectionRefuses) {
  struct Case {
    const char* name;
    std::function<void(modelwriter::HaarCascade&)> breakIt;
    const char* message;
  };
  // Each case breaks one field of the two-stage detector. The message names the stage, classifier,
  // node and field; for example, at x = 23 a rectangle at least 2 wide ends at 25 or beyond in a
  // 24-wide window.
  const Case cases[] = {
      {"tree cascade", [](modelwriter::HaarCascade& c) { c.stages[1].next = 0; },
       "stage 1 has a next stage: tree cascades are not supported"},
      {"child past the last node", [](modelwriter::HaarCascade& c) { c.stages[0].classifiers[2].nodes[0].left = 2; },
       "stage 0, classifier 2, node 0: child 2 names no node or leaf"},
      {"leaf past the last alpha", [](modelwriter::HaarCascade& c) { c.stages[1].classifiers[0].nodes[2].right = -4; },
       "stage 1, classifier 0, node 2: child -4 names no node or leaf"},
      {"rectangle past the window",
       [](modelwriter::HaarCascade& c) { c.stages[1].classifiers[0].nodes[1].rects[2].x = 23; },
       "stage 1, classifier 0, node 1: rectangle 2 lies outside the window"},
  };
  for (const Case& c : cases) {
    modelwriter::Detector d = twoStageDetector();
    c.breakIt(d.cascade);
    // The Source name is put in front of the message, and the pattern requires the error to come
    // from FDet.cpp.
    EXPECT_STDOUT_DEATH(
        {
          IO::Source source("model/face.model");
          std::istringstream s(Text(d));
          FDet det;
          det.Read(s);
        },
        "ERROR\\(.*FDet\\.cpp,[0-9]+\\) : " +
            testsupport::Literal("model/face.model: Haar cascade: " + std::string(c.message)))
        << c.name;
  }
}

TEST(FDetReadDeath, WrongTag) {
  std::string text = Text(twoStageDetector());
  // Replacing the leading tag makes the reader's type assertion fail.
  text[0] = '6';
  EXPECT_DEATH(
      {
        std::istringstream s(text);
        FDet det;
        det.Read(s);
      },
      testsupport::AssertText("type == IO::FDET"));
}

TEST(FDetReadDeath, BrokenValuesEndTheRead) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The fields are tag, neighbours, minimum size, downscale factor, step, stage count and window
  // size, then each stage's parent, next, child, threshold and classifier count, and each
  // classifier's node count and nodes. With a factor of 1e-05 the minimum size of 30 becomes
  // 3,000,000 shrunk pixels, which is above 1048576. The last case shows that a node-less
  // classifier still needs its final alpha.
  const Case cases[] = {
      {"5 -1 30 1 1.1 0 20 20", "minimum neighbours -1 is outside 0 to 65536"},
      {"5 3 30 0 1.1 0 20 20", "image downscale factor 0 is not a positive number"},
      {"5 3 30 -2 1.1 0 20 20", "image downscale factor -2 is not a positive number"},
      {"5 3 30 0.00001 1.1 0 20 20",
       "image downscale factor 1e-05 makes the minimum face size 30 larger than 1048576 pixels"},
      {"5 3 30 1 1 0 20 20", "scale step 1 is not above 1"},
      {"5 3 30 1 1.1 -2 20 20", "cascade stage count -2 is outside 0 to 65536"},
      {"5 3 30 1 1.1 1 20 20 -1 -1 -1 0.5 70000", "stage classifier count 70000 is outside 0 to 65536"},
      {"5 3 30 1 1.1 1 20 20 -1 -1 -1 0.5 1 -3", "classifier node count -3 is outside 0 to 65536"},
      {"5 3 30 1 1.1 1 20 20 -1 -1 -1 0.5 1 1 0.2 0 x", "node right is not"},
      {"5 3 30 1 1.1 1 20 20 -1 -1 -1 0.5 1 0", "file ends before final alpha"},
  };
  for (const Case& c : cases) {
    EXPECT_STDOUT_DEATH(
        {
          std::istringstream s(c.text);
          FDet det;
          det.Read(s);
        },
        "ERROR\\(.*\\) : .*" + testsupport::Literal(c.message))
        << c.text;
  }
}

// A read that stops anywhere leaves a detector its destructor can release:
// the fuzzer unwinds through it (and AddressSanitizer checks for leaks).
TEST(FDetRead, StopsCleanlyAtEveryToken) {
  struct Stop {};
  // Throwing from the fatal handler unwinds through Read instead of ending the process, so every
  // cut runs in this one process and the destructor must cope with a half-built cascade.
  IO::SetFatalHandler([] { throw Stop(); });
  std::string text = Text(twoStageDetector());
  while (isspace((unsigned char)text.back())) text.pop_back();
  std::vector<size_t> cuts;
  for (size_t i = 1; i < text.size(); i++)
    if (isspace((unsigned char)text[i]) && !isspace((unsigned char)text[i - 1])) cuts.push_back(i);
  // More than 100 cuts means the cuts reach into stage, classifier and node fields.
  ASSERT_GT(cuts.size(), 100u);
  for (size_t cut : cuts) {
    testing::internal::CaptureStdout();
    bool stopped = false;
    try {
      std::istringstream s(text.substr(0, cut));
      FDet det;
      det.Read(s);
    } catch (const Stop&) {
      stopped = true;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stopped) << "cut at " << cut;
    EXPECT_NE(out.find("file ends before"), std::string::npos) << out;
  }
  // Clears the handler set above so later tests end the process as usual.
  IO::SetFatalHandler(nullptr);
}

// A cascade of one stump that every window with contrast passes, so that the
// search returns every window it visits: the detector's choice among them,
// and the sizes it passes, can then be checked against the library itself.
std::unique_ptr<FDet> acceptAll(int window, double scale, int minsize, double step = 1.1) {
  const modelwriter::Detector d = testsupport::AcceptAllDetector(window, scale, minsize, step);
  std::istringstream text(Text(d));
  auto det = std::make_unique<FDet>();
  det->Read(text);
  return det;
}

cv::Mat noise(int rows, int cols) {
  cv::Mat m(rows, cols, CV_8U);
  // A fixed seed gives the same frame for the same size on every call.
  cv::RNG rng(7);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// The candidates the library finds on the detector's own shrunk frame.
std::vector<CvRect> candidates(FDet& det, int minSize) {
  CvMemStorage* storage = cvCreateMemStorage(0);
  IplImage small = cvIplImage(det.small_);
  CvSeq* seq = cvHaarDetectObjects(&small, det._haar, storage, det._step, 0, 0, cvSize(minSize, minSize), cvSize(0, 0));
  std::vector<CvRect> out;
  for (int i = 0; i < seq->total; i++) out.push_back(((CvAvgComp*)cvGetSeqElem(seq, i))->rect);
  cvReleaseMemStorage(&storage);
  return out;
}

TEST(FDetDetect, ShrinksByTheScaleRoundingHalvesToEven) {
  struct Case {
    double scale;
    int cols, rows, smallCols, smallRows;
  };
  // 641 / 2 = 320.5 gives 320 and 643 / 2 = 321.5 gives 322, so halves go to the even neighbour;
  // 100 / 1.5 = 66.67 gives 67 and 50 / 1.5 = 33.33 gives 33.
  const Case cases[] = {
      {2.0, 640, 480, 320, 240}, {2.0, 641, 481, 320, 240}, {2.0, 643, 483, 322, 242}, {1.5, 100, 50, 67, 33}};
  for (const Case& c : cases) {
    std::unique_ptr<FDet> det = acceptAll(8, c.scale, 0);
    det->Detect(noise(c.rows, c.cols));
    EXPECT_EQ(det->small_.size(), cv::Size(c.smallCols, c.smallRows)) << c.cols << " x " << c.rows;
    EXPECT_EQ(det->small_.type(), CV_8U);
  }
}

TEST(FDetDetect, ReusesItsWorkImageAndStorage) {
  std::unique_ptr<FDet> det = acceptAll(8, 2.0, 0);
  det->Detect(noise(60, 80));
  const uchar* pixels = det->small_.data;
  CvMemStorage* storage = det->store_;
  // 79 / 2 = 39.5 rounds to 40 and 61 / 2 = 30.5 rounds to 30, the same 40 x 30 as before, so the
  // buffer and storage must stay; 80 x 90 then gives 40 x 45.
  det->Detect(noise(61, 79));  // same shrunk size
  EXPECT_EQ(det->small_.data, pixels);
  EXPECT_EQ(det->store_, storage);
  det->Detect(noise(90, 80));
  EXPECT_EQ(det->small_.size(), cv::Size(40, 45));
}

TEST(FDetDetect, TakesTheFirstOfTheLargestAndScalesItBackTruncated) {
  // Shrunk to 40 x 30, the largest window is 27 (9 x 1.25^5), 40.5 pixels
  // of the frame, where truncation and rounding part.
  std::unique_ptr<FDet> det = acceptAll(9, 1.5, 0, 1.25);
  const cv::Rect box = det->Detect(noise(45, 60));
  const std::vector<CvRect> all = candidates(*det, 0);
  ASSERT_EQ(det->_nfound, (int)all.size());

  int largest = 0, ties = 0;
  for (const CvRect& r : all) largest = std::max(largest, r.width * r.height);
  const CvRect* first = nullptr;
  for (const CvRect& r : all)
    if (r.width * r.height == largest && ties++ == 0) first = &r;
  ASSERT_GT(ties, 1) << "the frame must hold equally large candidates";
  const cv::Rect want((int)(first->x * 1.5), (int)(first->y * 1.5), (int)(first->width * 1.5),
                      (int)(first->height * 1.5));
  EXPECT_EQ(box, want);
  EXPECT_EQ(det->_box, want);
  // 27 × 1.5 = 40.5, which rounds to 41 but truncates to 40.
  const cv::Rect rounded(lround(first->x * 1.5), lround(first->y * 1.5), lround(first->width * 1.5),
                         lround(first->height * 1.5));
  EXPECT_NE(rounded, want) << "the fixture must tell truncation from rounding";
}

TEST(FDetDetect, MinimumSizeIsTruncatedInShrunkPixels) {
  // 40 / 3 = 13.33 and 41 / 3 = 13.67 are both passed as 13, which admits the
  // 13-pixel window itself.
  for (int minsize : {40, 41}) {
    std::unique_ptr<FDet> det = acceptAll(13, 3.0, minsize);
    det->Detect(noise(150, 180));
    // The minimum sizes 13 and 14 must give different counts, so _nfound shows which one the
    // detector passed.
    const int with13 = (int)candidates(*det, 13).size(), with14 = (int)candidates(*det, 14).size();
    ASSERT_NE(with13, with14);
    EXPECT_EQ(det->_nfound, with13) << minsize;
  }
}

TEST(FDetDetect, NoFaceReturnsEmptyAndKeepsTheLastBox) {
  // A flat frame has no contrast, so the accept-all cascade finds nothing: the first miss leaves
  // _box empty, and a later miss keeps the last box found.
  std::unique_ptr<FDet> det = acceptAll(8, 1.0, 0);
  const cv::Mat flat(60, 80, CV_8U, cv::Scalar(100));
  EXPECT_EQ(det->Detect(flat), cv::Rect());
  EXPECT_EQ(det->_nfound, 0);
  EXPECT_EQ(det->_box, cv::Rect());

  const cv::Rect found = det->Detect(noise(60, 80));
  EXPECT_FALSE(found.empty());
  EXPECT_GT(det->_nfound, 0);
  EXPECT_EQ(det->Detect(flat), cv::Rect());
  EXPECT_EQ(det->_nfound, 0);
  EXPECT_EQ(det->_box, found);
}

TEST(FDetDetectDeath, ColourFrameIsRefused) {
  // A three-channel frame fails Detect's 8-bit assertion.
  std::unique_ptr<FDet> det = acceptAll(8, 1.0, 0);
  const cv::Mat colour(60, 80, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_DEATH(det->Detect(colour), testsupport::Literal("FaceFit/src/lib/FDet") + ".*Detect.*" +
                                        testsupport::AssertText("im.type() == CV_8U"));
}

}  // namespace
