#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "FaceImages.h"
#include "HaarXml.h"
#include "StumpCascade.h"
#include "cvhaar/cvhaar.h"

using modelwriter::HaarCascade;
using modelwriter::HaarClassifier;
using modelwriter::HaarNode;
using modelwriter::HaarRect;
using modelwriter::HaarStage;

namespace {

struct Storage {
  CvMemStorage* s = cvCreateMemStorage(0);
  ~Storage() { cvReleaseMemStorage(&s); }
};

std::vector<CvAvgComp> detect(CvHaarClassifierCascade* c, const cv::Mat& image, double step = 1.1, int neighbours = 0,
                              cv::Size minSize = {}, cv::Size maxSize = {}) {
  Storage storage;
  IplImage ipl = cvIplImage(image);
  CvSeq* seq = cvHaarDetectObjects(&ipl, c, storage.s, step, neighbours, 0, cvSize(minSize), cvSize(maxSize));
  std::vector<CvAvgComp> out;
  for (int i = 0; i < seq->total; i++) out.push_back(*(CvAvgComp*)cvGetSeqElem(seq, i));
  return out;
}

// Hand-made cascades on an 8 x 8 window, searched in images of exactly that
// size, so that one window is evaluated and the answer is known.
constexpr int kWin = 8;

// Left half minus right half, as OpenCV writes it: whole window -1, left half 2.
HaarNode leftMinusRight(float threshold, int left, int right, float alpha) {
  HaarNode n;
  n.threshold = threshold;
  n.left = left;
  n.right = right;
  n.alpha = alpha;
  n.rects[0] = {-1, 0, 0, kWin, kWin};
  n.rects[1] = {2, 0, 0, kWin / 2, kWin};
  return n;
}

// Top half minus bottom half.
HaarNode topMinusBottom(float threshold, int left, int right, float alpha) {
  HaarNode n = leftMinusRight(threshold, left, right, alpha);
  n.rects[1] = {2, 0, 0, kWin, kWin / 2};
  return n;
}

HaarClassifier classifier(std::vector<HaarNode> nodes, float finalAlpha) {
  HaarClassifier c;
  c.nodes = std::move(nodes);
  c.finalAlpha = finalAlpha;
  return c;
}

HaarStage stage(float threshold, std::vector<HaarClassifier> classifiers) {
  HaarStage s;
  s.threshold = threshold;
  s.classifiers = std::move(classifiers);
  return s;
}

HaarCascade cascade(std::vector<HaarStage> stages) {
  HaarCascade c;
  c.width = c.height = kWin;
  c.stages = std::move(stages);
  for (size_t i = 0; i < c.stages.size(); i++) c.stages[i].parent = (int)i - 1;
  return c;
}

// 8 x 8 images: one half at 200, the other at 50.
enum Pattern { kBrightLeft, kBrightRight, kBrightTop, kFlat };
cv::Mat image(Pattern p) {
  cv::Mat m(kWin, kWin, CV_8U, cv::Scalar(p == kFlat ? 128 : 50));
  if (p == kBrightLeft) m.colRange(0, kWin / 2) = 200;
  if (p == kBrightRight) m.colRange(kWin / 2, kWin) = 200;
  if (p == kBrightTop) m.rowRange(0, kWin / 2) = 200;
  return m;
}

// Which of the four patterns the cascade accepts, as "LRTF" letters.
std::string accepted(const HaarCascade& model) {
  haarxml::Cascade c = haarxml::Build(model);
  std::string out;
  for (Pattern p : {kBrightLeft, kBrightRight, kBrightTop, kFlat}) {
    const std::vector<CvAvgComp> found = detect(c.get(), image(p));
    if (found.empty()) continue;
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(cv::Rect(found[0].rect), cv::Rect(0, 0, kWin, kWin));
    out += "LRTF"[p];
  }
  return out;
}

// The left-minus-right value of the patterns, divided by the window's
// deviation as both OpenCV versions do, is about +1.8 (L), -1.8 (R) and 0 (T),
// so a node threshold of 0.5 separates L from the rest. OpenCV 4 skips
// windows without contrast, so F is never found (OpenCV 2.x evaluated them).
TEST(HaarDetect, NodesLeavesAndStagesMeanWhatTheyMeantInOpenCV2) {
  struct Case {
    const char* what;
    HaarCascade model;
    const char* accepts;
  };
  const Case cases[] = {
      {"stump: right child leaf 1 accepts", cascade({stage(0, {classifier({leftMinusRight(0.5f, 0, -1, -1)}, 1)})}),
       "L"},
      {"stump with the children swapped", cascade({stage(0, {classifier({leftMinusRight(0.5f, -1, 0, -1)}, 1)})}),
       "RT"},
      // Node 0 sends L to leaf 0 and the rest to node 1, which sends T to
      // leaf 2 (the final alpha) and the rest to leaf 1.
      {"tree, leaf 0",
       cascade({stage(0, {classifier({leftMinusRight(0.5f, 1, 0, 1), topMinusBottom(0.5f, -1, -2, -1)}, -1)})}), "L"},
      {"tree, leaf 1",
       cascade({stage(0, {classifier({leftMinusRight(0.5f, 1, 0, -1), topMinusBottom(0.5f, -1, -2, 1)}, -1)})}), "R"},
      {"tree, leaf 2",
       cascade({stage(0, {classifier({leftMinusRight(0.5f, 1, 0, -1), topMinusBottom(0.5f, -1, -2, -1)}, 1)})}), "T"},
      // Two classifiers giving 0.5 each on L: the stage sums them.
      {"stage sum reaches the threshold",
       cascade({stage(0.9f, {classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0.5f),
                             classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0.5f)})}),
       "L"},
      // OpenCV lowers stage thresholds by 1e-5 when it reads them.
      {"stage sum just below the threshold, within OpenCV's margin",
       cascade({stage(0.500004f, {classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0.5f)})}), "L"},
      {"stage sum below the threshold",
       cascade({stage(1.1f, {classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0.5f),
                             classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0.5f)})}),
       ""},
      {"every stage of the chain must pass",
       cascade({stage(0, {classifier({leftMinusRight(0.5f, 0, -1, -1)}, 1)}),
                stage(0, {classifier({topMinusBottom(0.5f, 0, -1, -1)}, 1)})}),
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted(c.model), c.accepts) << c.what;
}

TEST(HaarDetect, ThirdRectangleCountsWhenWeighted) {
  // Left half +1, right half -1; a third rectangle of -2 on the left half
  // makes it -(left + right), negative everywhere.
  HaarNode n = leftMinusRight(0.5f, 0, -1, -1);
  n.rects[0] = {1, 0, 0, kWin / 2, kWin};
  n.rects[1] = {-1, kWin / 2, 0, kWin / 2, kWin};
  EXPECT_EQ(accepted(cascade({stage(0, {classifier({n}, 1)})})), "L");
  n.rects[2] = {-2, 0, 0, kWin / 2, kWin};
  EXPECT_EQ(accepted(cascade({stage(0, {classifier({n}, 1)})})), "");
}

TEST(HaarDetect, ConvertsOnceAndReusesTheConversion) {
  haarxml::Cascade c = haarxml::Build(cascade({stage(0, {classifier({leftMinusRight(0.5f, 0, -1, -1)}, 1)})}));
  EXPECT_EQ(c->hid_cascade, nullptr);
  EXPECT_EQ(detect(c.get(), image(kBrightLeft)).size(), 1u);
  CvHidHaarClassifierCascade* converted = c->hid_cascade;
  EXPECT_NE(converted, nullptr);
  EXPECT_EQ(detect(c.get(), image(kBrightRight)).size(), 0u);
  EXPECT_EQ(c->hid_cascade, converted);
}

TEST(HaarDetect, SizeLimitsAndPositionsInALargerImage) {
  // Accept-everything cascade: every window the search visits is returned.
  haarxml::Cascade c = haarxml::Build(cascade({stage(-1, {classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0)})}));
  cv::Mat noise(40, 40, CV_8U);  // any window with contrast
  cv::randu(noise, 0, 256);
  const std::vector<CvAvgComp> all = detect(c.get(), noise, 1.5);
  ASSERT_FALSE(all.empty());
  int smallest = 1000, largest = 0;
  for (const CvAvgComp& a : all) {
    smallest = std::min(smallest, a.rect.width);
    largest = std::max(largest, a.rect.width);
  }
  EXPECT_EQ(smallest, kWin);
  EXPECT_GT(largest, 2 * kWin);
  for (const CvAvgComp& a : detect(c.get(), noise, 1.5, 0, cv::Size(13, 13))) EXPECT_GE(a.rect.width, 13);
  for (const CvAvgComp& a : detect(c.get(), noise, 1.5, 0, {}, cv::Size(13, 13))) EXPECT_LE(a.rect.width, 13);

  // Listed by top edge, then left edge, then size.
  for (size_t i = 1; i < all.size(); i++) {
    const CvRect &a = all[i - 1].rect, &b = all[i].rect;
    EXPECT_LE(std::tie(a.y, a.x, a.width), std::tie(b.y, b.x, b.width)) << i;
  }
}

TEST(HaarDetect, RefusesWhatItCannotEvaluate) {
  auto good = [] { return cascade({stage(0, {classifier({leftMinusRight(0.5f, 0, -1, -1)}, 1)})}); };
  auto node = [](HaarCascade& c) -> HaarNode& { return c.stages[0].classifiers[0].nodes[0]; };
  struct Case {
    const char* what;
    HaarCascade model;
    const char* message;
    bool empty = false;  // refused by the detection only, not by the readers' check
  };
  std::vector<Case> cases;
  cases.push_back({"no stages", cascade({}), "no stages", true});
  {
    HaarCascade c = good();
    c.width = 0;
    cases.push_back({"empty window", c, "empty window"});
  }
  {
    HaarCascade c = cascade({good().stages[0], good().stages[0]});
    c.stages[0].next = 1;
    cases.push_back({"tree cascade", c, "tree cascades are not supported"});
  }
  cases.push_back({"stage without classifiers", cascade({stage(0, {})}), "stage 0 has no classifiers", true});
  cases.push_back(
      {"classifier without nodes", cascade({stage(0, {classifier({}, 1)})}), "classifier has no nodes", true});
  {
    HaarCascade c = good();
    node(c).right = 1;  // past the only node
    cases.push_back({"child node out of range", c, "child 1 names no node or leaf"});
  }
  {
    HaarCascade c =
        cascade({stage(0, {classifier({leftMinusRight(0.5f, 1, 0, 1), topMinusBottom(0.5f, 1, -2, -1)}, 1)})});
    cases.push_back({"node naming itself", c, "node 1: child 1 names no node or leaf"});
  }
  {
    HaarCascade c = good();
    node(c).left = -2;  // one node has leaves 0 and 1
    cases.push_back({"leaf out of range", c, "child -2 names no node or leaf"});
  }
  {
    HaarCascade c = good();
    node(c).rects[1] = {2, 5, 0, 4, kWin};
    cases.push_back({"rectangle past the window", c, "rectangle 1 lies outside the window"});
  }
  {
    HaarCascade c = good();
    node(c).tilted = 1;
    node(c).rects[0] = {1, 1, 0, 2, 2};  // reaches x = -1
    node(c).rects[1] = {-1, 4, 0, 2, 2};
    cases.push_back({"tilted rectangle past the window", c, "rectangle 0 lies outside the window"});
  }
  for (Case& c : cases) {
    haarxml::Cascade built = haarxml::Build(c.model);
    const std::string fault = cvHaarClassifierCascadeFault(built.get());
    if (c.empty)
      EXPECT_EQ(fault, "") << c.what;
    else
      EXPECT_NE(fault.find(c.message), std::string::npos) << c.what << ": " << fault;
    try {
      detect(built.get(), image(kBrightLeft));
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const cv::Exception& e) {
      EXPECT_NE(e.err.find(c.message), std::string::npos) << c.what << ": " << e.err;
    }
  }

  // An unused third rectangle may hold anything.
  HaarCascade c = good();
  node(c).rects[2] = {0, 50, 50, 9, 9};
  EXPECT_EQ(accepted(c), "L");
}

TEST(HaarDetect, RefusesBadArguments) {
  haarxml::Cascade c = haarxml::Build(cascade({stage(0, {classifier({leftMinusRight(0.5f, 0, -1, -1)}, 1)})}));
  const cv::Mat im = image(kBrightLeft);
  IplImage ipl = cvIplImage(im);
  Storage storage;
  auto message = [&](CvHaarClassifierCascade* cascade, CvMemStorage* s, int flags) {
    try {
      cvHaarDetectObjects(&ipl, cascade, s, 1.1, 0, flags, cvSize(0, 0), cvSize(0, 0));
    } catch (const cv::Exception& e) {
      return e.err;
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message(nullptr, storage.s, 0), "Invalid classifier cascade");
  c->flags = 0;
  EXPECT_EQ(message(c.get(), storage.s, 0), "Invalid classifier cascade");
  c->flags = CV_HAAR_MAGIC_VAL;
  EXPECT_EQ(message(c.get(), nullptr, 0), "Null storage pointer");
  EXPECT_EQ(message(c.get(), storage.s, CV_HAAR_DO_CANNY_PRUNING), "cvHaarDetectObjects supports flags 0 only");
  EXPECT_EQ(message(c.get(), storage.s, 0), "accepted");
}

TEST(HaarRelease, FreesPartlyBuiltCascadesAndClearsThePointer) {
  CvHaarClassifierCascade* c = cvCreateHaarClassifierCascade(3, cvSize(kWin, kWin));
  cvAllocHaarStageClassifiers(&c->stage_classifier[0], 2);
  cvAllocHaarClassifierNodes(&c->stage_classifier[0].classifier[0], 4);
  cvReleaseHaarClassifierCascade(&c);
  EXPECT_EQ(c, nullptr);
  cvReleaseHaarClassifierCascade(&c);
  cvReleaseHaarClassifierCascade(nullptr);
}

// OpenCV's own cascades, turned into the old layout, give exactly what
// cv::CascadeClassifier gives on the original file. The eye cascade has tilted
// features and two-node trees, alt2 two-node trees (both searched by OpenCV);
// alt and the default face cascade have only stumps (searched by our own).
TEST(HaarDetect, MatchesOpenCVOnItsOwnCascades) {
  struct Settings {
    double step;
    int neighbours;
    cv::Size minSize, maxSize;
  };
  // The shipped detector's step and smallest window; a step of 2 lands on the
  // scale where the window step changes.
  const Settings settings[] = {{1.1, 3, {30, 30}, {}},
                               {1.2, 0, {20, 20}, {200, 200}},
                               {1.05, 2, {}, {}},
                               {1.09, 3, {30, 30}, {}},
                               {2, 1, {}, {}}};
  std::vector<faceimages::Image> images = faceimages::Faces();
  const size_t faces = images.size();
  for (const faceimages::Image& im : faceimages::NoFaces()) images.push_back(im);
  // Each face cut out tight, so that the largest windows pass the image's
  // edges: OpenCV groups them as they are and cuts the groups to the image.
  cv::CascadeClassifier alt(haarxml::Opencv("haarcascade_frontalface_alt.xml"));
  for (size_t i = 0; i < faces; i++) {
    std::vector<cv::Rect> found;
    alt.detectMultiScale(images[i].grey, found, 1.1, 3);
    ASSERT_FALSE(found.empty()) << images[i].name;
    const cv::Rect face = found[0], margin(face.x - face.width / 20, face.y - face.height / 20, face.width * 11 / 10,
                                           face.height * 11 / 10);
    images.push_back({images[i].name + ", cut to the face",
                      images[i].grey(margin & cv::Rect(cv::Point(), images[i].grey.size())).clone()});
  }
  for (const char* name : {"haarcascade_frontalface_alt.xml", "haarcascade_frontalface_alt2.xml",
                           "haarcascade_frontalface_default.xml", "haarcascade_lefteye_2splits.xml"}) {
    const std::string path = haarxml::Opencv(name);
    haarxml::Cascade c = haarxml::Build(modelwriter::ReadCascade(path));
    cv::CascadeClassifier reference(path);
    ASSERT_FALSE(reference.empty()) << path;
    const bool frontal = std::string(name).find("frontalface") != std::string::npos;
    for (size_t i = 0; i < images.size(); i++) {
      const faceimages::Image& im = images[i];
      if (im.grey.empty()) continue;
      for (const Settings& s : settings) {
        std::vector<cv::Rect> boxes;
        std::vector<int> counts;
        reference.detectMultiScale(im.grey, boxes, counts, s.step, s.neighbours, 0, s.minSize, s.maxSize);
        std::vector<std::tuple<int, int, int, int, int>> expected, got;
        for (size_t i = 0; i < boxes.size(); i++)
          expected.emplace_back(boxes[i].y, boxes[i].x, boxes[i].width, boxes[i].height, counts[i]);
        std::sort(expected.begin(), expected.end());
        for (const CvAvgComp& a : detect(c.get(), im.grey, s.step, s.neighbours, s.minSize, s.maxSize))
          got.emplace_back(a.rect.y, a.rect.x, a.rect.width, a.rect.height, a.neighbors);
        EXPECT_EQ(got, expected) << name << " on " << im.name << ", step " << s.step;
        // The comparison means little unless there is something to compare
        // (a step of 2 may pass over a face).
        if (frontal && i < faces && s.step < 2) {
          EXPECT_FALSE(got.empty()) << im.name;
        }
      }
    }
  }
}

// The stump search is taken for cascades of stumps on upright features only.
TEST(StumpCascade, TakesStumpsOnUprightFeaturesOnly) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2: OpenCV searches every cascade";
  struct Case {
    const char* file;
    bool taken;
  };
  const Case cases[] = {{"haarcascade_frontalface_alt.xml", true},
                        {"haarcascade_frontalface_default.xml", true},
                        {"haarcascade_frontalface_alt2.xml", false},  // two-node trees
                        {"haarcascade_lefteye_2splits.xml", false}};  // tilted features, trees
  for (const Case& c : cases) {
    haarxml::Cascade built = haarxml::Build(modelwriter::ReadCascade(haarxml::Opencv(c.file)));
    EXPECT_EQ(StumpCascade::From(built.get()) != nullptr, c.taken) << c.file;
  }
  HaarNode tilted = leftMinusRight(0.5f, 0, -1, -1);
  tilted.tilted = 1;
  tilted.rects[0] = {-1, 4, 0, 2, 2};
  tilted.rects[1] = {2, 4, 0, 1, 2};
  EXPECT_EQ(StumpCascade::From(haarxml::Build(cascade({stage(0, {classifier({tilted}, 1)})})).get()), nullptr);
}

// With cascades that accept every window they evaluate, the stump search and
// OpenCV (given the same cascade as a two-node tree) return every window they
// visit: the same scales, steps between windows and boxes cut to the image.
TEST(StumpCascade, VisitsTheWindowsOpenCVVisits) {
  const HaarCascade stump = cascade({stage(-1, {classifier({leftMinusRight(0.5f, 0, -1, 0)}, 0)})});
  const HaarCascade tree =
      cascade({stage(-1, {classifier({leftMinusRight(0.5f, 1, 0, 0), topMinusBottom(0.5f, -1, -2, 0)}, 0)})});
  haarxml::Cascade ours = haarxml::Build(stump), opencv = haarxml::Build(tree);
  auto boxes = [](const std::vector<CvAvgComp>& found) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (const CvAvgComp& a : found) out.emplace_back(a.rect.y, a.rect.x, a.rect.width, a.rect.height);
    return out;
  };
  for (const cv::Size size : {cv::Size(40, 40), cv::Size(37, 53), cv::Size(101, 67)}) {
    cv::Mat noise(size, CV_8U);  // every window has contrast
    cv::randu(noise, 0, 256);
    // A step of 2 lands on the scale where the step between windows changes.
    for (const double step : {1.1, 1.5, 2.0}) {
      const auto expected = boxes(detect(opencv.get(), noise, step));
      EXPECT_EQ(boxes(detect(ours.get(), noise, step)), expected) << size << ", step " << step;
      EXPECT_GT(expected.size(), 10u);
    }
  }
}

// Before grouping: every window OpenCV keeps, and no other, at sizes whose
// pyramids end on odd rows and columns, over one search after another with the
// same cascade (the pyramid is reused, and rebuilt when the size changes).
TEST(StumpCascade, KeepsTheWindowsOpenCVKeeps) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2: OpenCV searches every cascade";
  const std::string path = haarxml::Opencv("haarcascade_frontalface_alt.xml");
  haarxml::Cascade built = haarxml::Build(modelwriter::ReadCascade(path));
  std::unique_ptr<StumpCascade> stumps = StumpCascade::From(built.get());
  ASSERT_NE(stumps, nullptr);
  cv::CascadeClassifier reference(path);
  auto sorted = [](std::vector<cv::Rect> boxes) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (const cv::Rect& b : boxes) out.emplace_back(b.y, b.x, b.width, b.height);
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<cv::Rect> hits;
  size_t total = 0;
  for (const faceimages::Image& im : faceimages::Faces()) {
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(333, 287), im.grey.size(), cv::Size(19, 40)}) {
      cv::Mat m;
      cv::resize(im.grey, m, size, 0, 0, cv::INTER_AREA);
      for (const double step : {1.09, 1.25}) {
        std::vector<cv::Rect> expected;
        reference.detectMultiScale(m, expected, step, 0, 0, cv::Size(24, 24), cv::Size());
        stumps->search(m, step, cv::Size(24, 24), cv::Size(), hits);
        for (cv::Rect& h : hits) h &= cv::Rect(cv::Point(), m.size());  // OpenCV cuts them after grouping
        EXPECT_EQ(sorted(hits), sorted(expected)) << im.name << " at " << size << ", step " << step;
        total += hits.size();
      }
    }
  }
  EXPECT_GT(total, 100u);  // something to compare
}

}  // namespace
