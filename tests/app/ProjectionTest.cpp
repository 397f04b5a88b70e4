// The projection of object-space quads through the face pose into
// camera-image pixels.
#include <cmath>
#include <random>

#include "KitGL.h"
#include "testApp.h"

namespace {

class ProjectionTest : public kitgl::WindowTest {};

using kitgl::Pose;
using kitgl::PoseFormula;

// The rotation as the tracker wrapper hands it over.
ofMatrix4x4 TrackerRotation(const Pose& p) {
  ofMatrix4x4 m;
  m.makeRotationMatrix(ofRadToDeg(p.pitch), ofVec3f(1, 0, 0), ofRadToDeg(p.yaw), ofVec3f(0, 1, 0), ofRadToDeg(p.roll),
                       ofVec3f(0, 0, 1));
  return m;
}

// A quad with everything a mesh can carry besides its vertices.
ofMesh Quad(const std::vector<ofVec3f>& vertices) {
  ofMesh mesh(OF_PRIMITIVE_LINE_LOOP, vertices);
  for (int i = 0; i < int(vertices.size()); i++) {
    mesh.addTexCoord(ofVec2f(float(i), 2.0f * i));
    mesh.addColor(ofColor(10 * i, 20, 30, 40));
    mesh.addNormal(ofVec3f(0, 0, float(i)));
    mesh.addIndex(ofIndexType(vertices.size() - 1 - i));
  }
  return mesh;
}

ofMesh Project(const Pose& pose, const ofMesh& mesh) {
  pushFacePose(ofVec2f(pose.x, pose.y), pose.scale, TrackerRotation(pose));
  ofMesh projected = getProjectedMesh(mesh);
  ofPopMatrix();
  return projected;
}

TEST_F(ProjectionTest, MatchesThePoseFormulaWhenTheViewportCoversTheWindow) {
  for (const auto& c : kitgl::kPoseCases) {
    const ofMesh projected = Project(c.pose, Quad({c.vertex}));
    EXPECT_NEAR(projected.getVertex(0).x, c.expected.x, 1e-3);
    EXPECT_NEAR(projected.getVertex(0).y, c.expected.y, 1e-3);
    EXPECT_EQ(projected.getVertex(0).z, 0);
  }

  // Whole quads at random poses, far outside the window too: nothing is clipped.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> angle(-1.2f, 1.2f), position(-100, 700), coordinate(-40, 40);
  for (int i = 0; i < 40; ++i) {
    const Pose pose{position(random), position(random), 0.5f + std::abs(angle(random)) * 4,
                    angle(random),    angle(random),    angle(random)};
    std::vector<ofVec3f> vertices;
    for (int k = 0; k < 4; k++) vertices.emplace_back(coordinate(random), coordinate(random), coordinate(random) / 4);
    const ofMesh quad = Quad(vertices);
    const ofMesh projected = Project(pose, quad);
    SCOPED_TRACE(testing::Message() << "pose " << i);
    ASSERT_EQ(projected.getNumVertices(), 4);
    for (int k = 0; k < 4; k++) {
      const ofVec2f expected = PoseFormula(pose, vertices[k]);
      EXPECT_NEAR(projected.getVertex(k).x, expected.x, 2e-3) << "vertex " << k;
      EXPECT_NEAR(projected.getVertex(k).y, expected.y, 2e-3) << "vertex " << k;
      EXPECT_EQ(projected.getVertex(k).z, 0);
    }
    EXPECT_EQ(projected.getMode(), quad.getMode());
    EXPECT_EQ(projected.getTexCoords(), quad.getTexCoords());
    EXPECT_EQ(projected.getColors(), quad.getColors());
    EXPECT_EQ(projected.getNormals(), quad.getNormals());
    EXPECT_EQ(projected.getIndices(), quad.getIndices());

    // The analyzer's projection without the GL, which the analysis tests and
    // the face model tool use in the frame cycle's place, lands where the GL's does.
    const ofMesh cpu =
        kvFacePartsAnalyzer::projectQuad(quad, ofVec2f(pose.x, pose.y), pose.scale, TrackerRotation(pose));
    ASSERT_EQ(cpu.getNumVertices(), 4);
    for (int k = 0; k < 4; k++) {
      EXPECT_NEAR(cpu.getVertex(k).x, projected.getVertex(k).x, 2e-3) << "vertex " << k;
      EXPECT_NEAR(cpu.getVertex(k).y, projected.getVertex(k).y, 2e-3) << "vertex " << k;
      EXPECT_EQ(cpu.getVertex(k).z, 0);
    }
    EXPECT_EQ(cpu.getMode(), quad.getMode());
    EXPECT_EQ(cpu.getTexCoords(), quad.getTexCoords());
    EXPECT_EQ(cpu.getIndices(), quad.getIndices());
  }

  // The matrix stack is left as it was found.
  GLfloat before[16], after[16];
  ofTranslate(7, 9);
  glGetFloatv(GL_MODELVIEW_MATRIX, before);
  Project(kitgl::kPoseCases[0].pose, Quad({kitgl::kPoseCases[0].vertex}));
  glGetFloatv(GL_MODELVIEW_MATRIX, after);
  EXPECT_TRUE(std::equal(before, before + 16, after));
}

// The formula needs the state the kit leaves between frames: a viewport of
// the whole window. Any other viewport moves the result, by the viewport's
// offset and by its height's difference from the window's.
TEST_F(ProjectionTest, AViewportSmallerThanTheWindowGivesAnotherResult) {
  const Pose pose{320, 240, 2, 0.1f, -0.2f, 0.3f};
  const ofVec3f vertex(-10, 4, 1);
  const ofVec2f formula = PoseFormula(pose, vertex);
  const struct {
    int x, y, w, h;
    ofVec2f shift;  // of the result from the formula
  } viewports[] = {
      {0, 0, kitgl::kWidth, kitgl::kHeight, ofVec2f(0, 0)},  // the whole window: the formula
      {0, 0, 100, 75, ofVec2f(0, 75)},                       // lower-left quarter
      {30, 20, kitgl::kWidth, kitgl::kHeight, ofVec2f(30, -20)},
      {0, 0, 450, 450, ofVec2f(0, -300)},  // a debug-panel-sized buffer's viewport
  };
  for (const auto& v : viewports) {
    glViewport(v.x, v.y, v.w, v.h);
    const ofVec3f p = Project(pose, Quad({vertex})).getVertex(0);
    EXPECT_NEAR(p.x - formula.x, v.shift.x, 2e-3) << v.x << ", " << v.y << ", " << v.w << " x " << v.h;
    EXPECT_NEAR(p.y - formula.y, v.shift.y, 2e-3) << v.x << ", " << v.y << ", " << v.w << " x " << v.h;
  }
  glViewport(0, 0, kitgl::kWidth, kitgl::kHeight);
}

}  // namespace
