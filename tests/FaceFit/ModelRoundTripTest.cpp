/*
 * Checks that each model part written as text by modelwriter reads back with the same values bit
 * for bit. The parts covered are the shape model, patch experts, the constrained local model
 * across views, detector cascades, the warp and its failure checks, the whole tracker file, and
 * the triangle and connection files. readBoth reads every record twice: once with its leading type
 * tag, and once with the tag removed and Read told not to expect one. The expectSame overloads
 * nest the way the objects do: from the checker list to each checker and its warp, and from the
 * CLM to its views, experts and patches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "FaceFit/Tracker.h"
#include "ModelWriter.h"
#include "SmallModel.h"
#include "TestSupport.h"

using namespace FACEFIT;
using modelwriter::Text;
using testsupport::SameBits;
using testsupport::SmallModel;

namespace {

// Compares scalars by their bytes. For example, 0.0 and -0.0 count as different, and a NaN equals
// a NaN with the same bits, which == would not give.
template <typename T>
bool sameBits(T a, T b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

void expectSame(const PDM& a, const PDM& b) {
  EXPECT_TRUE(SameBits(a._V, b._V));
  EXPECT_TRUE(SameBits(a._E, b._E));
  EXPECT_TRUE(SameBits(a._M, b._M));
}

// The patch type is compared as a value, while slope and offset must match byte for byte.
void expectSame(const MPatch& a, const MPatch& b) {
  EXPECT_EQ(a._w, b._w);
  EXPECT_EQ(a._h, b._h);
  ASSERT_EQ(a._patches.size(), b._patches.size());
  for (size_t p = 0; p < a._patches.size(); p++) {
    SCOPED_TRACE("patch " + std::to_string(p));
    EXPECT_EQ(a._patches[p]._type, b._patches[p]._type);
    EXPECT_TRUE(sameBits(a._patches[p]._slope, b._patches[p]._slope));
    EXPECT_TRUE(sameBits(a._patches[p]._offset, b._patches[p]._offset));
    EXPECT_TRUE(SameBits(a._patches[p]._W, b._patches[p]._W));
  }
}

// The counts of view centres, visibilities and experts are asserted first, so indexing all three
// by v stays in range.
void expectSame(const CLM& a, const CLM& b) {
  expectSame(a._shapeModel, b._shapeModel);
  EXPECT_TRUE(SameBits(a._refShape, b._refShape));
  ASSERT_EQ(a._viewCentres.size(), b._viewCentres.size());
  ASSERT_EQ(a._visibility.size(), b._visibility.size());
  ASSERT_EQ(a._experts.size(), b._experts.size());
  for (size_t v = 0; v < a._experts.size(); v++) {
    SCOPED_TRACE("view " + std::to_string(v));
    EXPECT_TRUE(SameBits(a._viewCentres[v], b._viewCentres[v]));
    EXPECT_TRUE(SameBits(a._visibility[v], b._visibility[v]));
    ASSERT_EQ(a._experts[v].size(), b._experts[v].size());
    for (size_t i = 0; i < a._experts[v].size(); i++) {
      SCOPED_TRACE("landmark " + std::to_string(i));
      expectSame(a._experts[v][i], b._experts[v][i]);
    }
  }
}

void expectSame(const PAW& a, const PAW& b) {
  EXPECT_EQ(a._pixelCount, b._pixelCount);
  EXPECT_TRUE(sameBits(a._originX, b._originX));
  EXPECT_TRUE(sameBits(a._originY, b._originY));
  EXPECT_TRUE(SameBits(a._src, b._src));
  EXPECT_TRUE(SameBits(a._triangles, b._triangles));
  EXPECT_TRUE(SameBits(a._pixelTriangle, b._pixelTriangle));
  EXPECT_TRUE(SameBits(a._regionMask, b._regionMask));
  EXPECT_TRUE(SameBits(a._baryPlane1, b._baryPlane1));
  EXPECT_TRUE(SameBits(a._baryPlane2, b._baryPlane2));
}

void expectSame(const FCheck& a, const FCheck& b) {
  EXPECT_TRUE(sameBits(a._bias, b._bias));
  EXPECT_TRUE(SameBits(a._weights, b._weights));
  expectSame(a._paw, b._paw);
}

void expectSame(const MFCheck& a, const MFCheck& b) {
  ASSERT_EQ(a._fcheck.size(), b._fcheck.size());
  for (size_t v = 0; v < a._fcheck.size(); v++) {
    SCOPED_TRACE("checker " + std::to_string(v));
    expectSame(a._fcheck[v], b._fcheck[v]);
  }
}

// The cascade a detector built, against the values it was written from.
void expectSame(const modelwriter::Detector& d, const FDet& det) {
  EXPECT_EQ(det._neighbours, d.neighbours);
  EXPECT_EQ(det._minsize, d.minsize);
  EXPECT_TRUE(sameBits(det._scale, d.scale));
  EXPECT_TRUE(sameBits(det._step, d.step));
  EXPECT_NE(det.store_, nullptr);
  const CvHaarClassifierCascade* haar = det._haar;
  ASSERT_NE(haar, nullptr);
  EXPECT_EQ(haar->flags, CV_HAAR_MAGIC_VAL);
  EXPECT_EQ(haar->orig_window_size.width, d.cascade.width);
  EXPECT_EQ(haar->orig_window_size.height, d.cascade.height);
  ASSERT_EQ(haar->count, (int)d.cascade.stages.size());
  for (int i = 0; i < haar->count; i++) {
    SCOPED_TRACE("stage " + std::to_string(i));
    const CvHaarStageClassifier& stage = haar->stage_classifier[i];
    const modelwriter::HaarStage& want = d.cascade.stages[i];
    EXPECT_EQ(stage.parent, want.parent);
    EXPECT_EQ(stage.next, want.next);
    EXPECT_EQ(stage.child, want.child);
    EXPECT_TRUE(sameBits(stage.threshold, want.threshold));
    ASSERT_EQ(stage.count, (int)want.classifiers.size());
    for (int c = 0; c < stage.count; c++) {
      SCOPED_TRACE("classifier " + std::to_string(c));
      const CvHaarClassifier& cl = stage.classifier[c];
      const modelwriter::HaarClassifier& wantCl = want.classifiers[c];
      ASSERT_EQ(cl.count, (int)wantCl.nodes.size());
      for (int j = 0; j < cl.count; j++) {
        SCOPED_TRACE("node " + std::to_string(j));
        const modelwriter::HaarNode& node = wantCl.nodes[j];
        EXPECT_TRUE(sameBits(cl.threshold[j], node.threshold));
        EXPECT_EQ(cl.left[j], node.left);
        EXPECT_EQ(cl.right[j], node.right);
        EXPECT_TRUE(sameBits(cl.alpha[j], node.alpha));
        EXPECT_EQ(cl.haar_feature[j].tilted, node.tilted);
        // Each feature holds three rectangles, and each is compared field by field.
        for (int k = 0; k < 3; k++) {
          const auto& r = cl.haar_feature[j].rect[k];
          EXPECT_TRUE(sameBits(r.weight, node.rects[k].weight));
          EXPECT_EQ(r.r.x, node.rects[k].x);
          EXPECT_EQ(r.r.y, node.rects[k].y);
          EXPECT_EQ(r.r.width, node.rects[k].width);
          EXPECT_EQ(r.r.height, node.rects[k].height);
        }
      }
      // A classifier has one more alpha than nodes, and alpha[count] is the final one; a
      // classifier with no nodes holds only that value.
      EXPECT_TRUE(sameBits(cl.alpha[cl.count], wantCl.finalAlpha));
    }
  }
}

// The record text without its leading tag, for a reader told not to read it.
std::string untagged(const std::string& record) {
  std::istringstream s(record);
  int tag;
  s >> tag;
  return record.substr((size_t)s.tellg());
}

template <typename Reader>
void readBoth(const std::string& record, Reader& tagged, Reader& bare) {
  std::istringstream withTag(record), withoutTag(untagged(record));
  tagged.Read(withTag, true);
  bare.Read(withoutTag, false);
}

}  // namespace

TEST(ModelRoundTrip, ShapeModel) {
  // The same SmallModel data feeds both the writer and the comparison.
  const SmallModel model(7, 3);
  PDM tagged, bare;
  readBoth(Text(model.clm._shapeModel), tagged, bare);
  expectSame(model.clm._shapeModel, tagged);
  expectSame(model.clm._shapeModel, bare);
}

TEST(ModelRoundTrip, PatchExpertWithOneAndTwoPatches) {
  for (int patches : {1, 2}) {
    SCOPED_TRACE(std::to_string(patches) + " patches");
    const SmallModel model(4, 0, 1, patches, cv::Size(7, 5));
    const MPatch& expert = model.clm._experts[0][2];
    MPatch tagged, bare;
    readBoth(Text(expert), tagged, bare);
    expectSame(expert, tagged);
    expectSame(expert, bare);
  }
}

TEST(ModelRoundTrip, ConstrainedLocalModelWithOneAndThreeViews) {
  for (int views : {1, 3}) {
    SCOPED_TRACE(std::to_string(views) + " views");
    const SmallModel model(5, 2, views, 2);
    CLM tagged, bare;
    readBoth(Text(model.clm), tagged, bare);
    expectSame(model.clm, tagged);
    expectSame(model.clm, bare);
  }
}

// Two variants are added. One has a classifier with no nodes, so its record holds only a node
// count of zero and the final alpha. The other has no stages and changed scalars; 1.0 / 3 has no
// exact binary form, so the bitwise check shows the scale keeps full precision.
TEST(ModelRoundTrip, DetectorCascades) {
  const SmallModel model;
  modelwriter::Detector withEmptyClassifier = model.detector;
  modelwriter::HaarClassifier constant;  // no nodes: one count and the final alpha
  constant.finalAlpha = -0.3125f;
  withEmptyClassifier.cascade.stages[0].classifiers.push_back(constant);
  modelwriter::Detector noStages = model.detector;
  noStages.cascade.stages.clear();
  noStages.neighbours = 0;
  noStages.minsize = 7;
  noStages.scale = 1.0 / 3;
  noStages.step = 1.2;
  for (const modelwriter::Detector& d : {model.detector, withEmptyClassifier, noStages}) {
    SCOPED_TRACE(std::to_string(d.cascade.stages.size()) + " stages");
    FDet tagged, bare;
    readBoth(Text(d), tagged, bare);
    expectSame(d, tagged);
    expectSame(d, bare);
  }
}

TEST(ModelRoundTrip, WarpAndFailureChecks) {
  const SmallModel model(6, 2, 2);
  const FCheck& check = model.checkers._fcheck[1];
  PAW tagged, bare;
  readBoth(Text(check._paw), tagged, bare);
  expectSame(check._paw, tagged);
  expectSame(check._paw, bare);

  FCheck taggedCheck, bareCheck;
  readBoth(Text(check), taggedCheck, bareCheck);
  expectSame(check, taggedCheck);
  expectSame(check, bareCheck);

  MFCheck taggedList, bareList;
  readBoth(Text(model.checkers), taggedList, bareList);
  expectSame(model.checkers, taggedList);
  expectSame(model.checkers, bareList);
}

TEST(ModelRoundTrip, WholeTrackerModelFromItsFile) {
  const SmallModel model(6, 2, 3, 2);
  testsupport::TempDir dir;
  // Text after the model is left in the file; Load must stop at the model's end and ignore it.
  const std::string path = dir.write("face.model", model.TrackerText() + "anything after the model\n");
  Tracker tracker;
  tracker.Load(path.c_str());
  expectSame(model.clm, tracker._fitModel);
  expectSame(model.detector, tracker._detector);
  expectSame(model.checkers, tracker._checkers);
  EXPECT_TRUE(SameBits(model.rshape, tracker._rshape));
  for (int i = 0; i < 4; i++) EXPECT_TRUE(sameBits(model.placement[i], tracker._placement[i])) << i;
  // A freshly loaded tracker has a frame count of -1 and an empty template box.
  EXPECT_EQ(tracker._frameCount, -1);
  EXPECT_EQ(tracker._templateBox, cv::Rect(0, 0, 0, 0));

  Tracker bare;
  std::istringstream s(untagged(model.TrackerText()));
  // Tracker::Read with false reads the same text minus its tag and must fill the same model and
  // checkers.
  bare.Read(s, false);
  expectSame(model.clm, bare._fitModel);
  expectSame(model.checkers, bare._checkers);
}

TEST(ModelRoundTrip, TriangulationAndConnectionFiles) {
  const SmallModel model(8);
  testsupport::TempDir dir;
  EXPECT_TRUE(SameBits(IO::LoadTri(dir.write("face.tri", model.TriText()).c_str()), model.triangles));
  EXPECT_TRUE(SameBits(IO::LoadCon(dir.write("face.con", model.ConText()).c_str()), model.connections));
}
