/*
 * Checks ofSetupScreenOrtho in three ways. First, vertices placed by a pose through the GL state
 * it leaves must land where kitgl::PoseFormula puts them, for fixed cases and for seeded random
 * ones. Second, it must leave an identity modelview and pixel-exact, y-down drawing whatever size,
 * orientation and flip it is given. Third, its two deprecation lines must appear once per process,
 * which is checked inside a death-test child.
 */
#include <cmath>
#include <random>

#include "KitGL.h"
#include "TestSupport.h"

namespace {

class ScreenOrthoTest : public kitgl::WindowTest {};

using kitgl::Pose;

// Rz(roll) * Ry(yaw) * Rx(pitch), acting on column vectors.
ofMatrix4x4 Rotation(const Pose& p) {
  // Angles are combined in double and only narrowed to float when written into the matrix, so
  // rounding happens once per element.
  const double cx = std::cos(p.pitch), sx = std::sin(p.pitch), cy = std::cos(p.yaw), sy = std::sin(p.yaw),
               cz = std::cos(p.roll), sz = std::sin(p.roll);
  const double r[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                          {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                          {-sy, cy * sx, cy * cx}};
  ofMatrix4x4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(r[i][j]);
  return m;
}

// The frame cycle's projection of an object-space vertex: through the GL
// state that the six-argument set-up leaves, then gluProject, then y from the top.
ofVec2f Project(const Pose& pose, const ofVec3f& v) {
  ofPushMatrix();
  ofSetupScreenOrtho(640, 480, OF_ORIENTATION_UNKNOWN, true, -1000, 1000);
  // With column vectors the vertex is scaled first, then rotated, then translated, and the z flip
  // acts last.
  ofScale(1, 1, -1);
  ofTranslate(pose.x, pose.y, 0);
  ofMultMatrix(Rotation(pose));
  ofScale(pose.scale, pose.scale, pose.scale);
  // gluProject needs the matrices and viewport as GL holds them, so they are read back after all
  // the pushes.
  GLdouble modelview[16], projection[16], winX, winY, winZ;
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  gluProject(v.x, v.y, v.z, modelview, projection, viewport, &winX, &winY, &winZ);
  // Popping here makes every call start from the same matrix, so cases do not compound.
  ofPopMatrix();
  // gluProject's window y counts from the bottom; subtracting from the window height gives y from
  // the top, as the formula uses.
  return ofVec2f(static_cast<float>(winX), ofGetHeight() - static_cast<float>(winY));
}

TEST_F(ScreenOrthoTest, ProjectionMatchesThePoseFormula) {
  // The table cases must agree to 1e-3; the random ones below get 2e-3.
  for (const auto& c : kitgl::kPoseCases) {
    const ofVec2f p = Project(c.pose, c.vertex);
    EXPECT_NEAR(p.x, c.expected.x, 1e-3);
    EXPECT_NEAR(p.y, c.expected.y, 1e-3);
  }

  // A fixed seed makes the fifty random poses the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> angle(-1.2f, 1.2f), position(-100, 700), coordinate(-40, 40);
  for (int i = 0; i < 50; ++i) {
    // Scale is 0.5 plus four times an angle's magnitude, so it lies in [0.5, 5.3] and is never
    // zero.
    const Pose pose{position(random), position(random), 0.5f + std::abs(angle(random)) * 4,
                    angle(random),    angle(random),    angle(random)};
    const ofVec3f v(coordinate(random), coordinate(random), coordinate(random));
    const ofVec2f p = Project(pose, v), q = kitgl::PoseFormula(pose, v);
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_NEAR(p.x, q.x, 2e-3);
    EXPECT_NEAR(p.y, q.y, 2e-3);
  }
}

// The size, orientation and flip arguments change nothing: the drawing is
// always over the viewport with y down.
TEST_F(ScreenOrthoTest, LeavesAnIdentityModelviewAndYDownDrawingWhateverTheArguments) {
  // The cases include a zero size and the flip both on and off; none of them may change the
  // result.
  const struct {
    float width, height;
    int orientation;
    bool vFlip;
  } cases[] = {{640, 480, OF_ORIENTATION_UNKNOWN, true},
               {640, 480, OF_ORIENTATION_UNKNOWN, false},
               {50, 20, OF_ORIENTATION_DEFAULT, false},
               {0, 0, OF_ORIENTATION_180, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", orientation " << c.orientation << ", vFlip "
                                    << c.vFlip);
    ofClear(0, 0, 0, 255);
    // The translate leaves a non-identity modelview, so the identity check below proves
    // ofSetupScreenOrtho reset it.
    ofSetupScreen();
    ofTranslate(30, 30);
    ofSetupScreenOrtho(c.width, c.height, c.orientation, c.vFlip, -1000, 1000);
    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    EXPECT_TRUE(ofMatrix4x4(modelview).isIdentity());
    ofSetColor(255, 0, 0);
    // A 3 x 2 rect at (10, 5) covers pixels x 10 to 12 and y 5 to 6. Checking (12, 6) inside and
    // (13, 6) and (12, 7) outside proves unit scale and y growing downward.
    ofRect(10, 5, 3, 2);
    ofRect(195, 145, 5, 5);  // the viewport's far corner
    const ofPixels pixels = kitgl::ReadBack();
    EXPECT_COLOR(kitgl::At(pixels, 10, 5), ofColor(255, 0, 0, 255));
    EXPECT_COLOR(kitgl::At(pixels, 12, 6), ofColor(255, 0, 0, 255));
    EXPECT_COLOR(kitgl::At(pixels, 13, 6), ofColor(0, 0, 0, 255));
    EXPECT_COLOR(kitgl::At(pixels, 12, 7), ofColor(0, 0, 0, 255));
    EXPECT_COLOR(kitgl::At(pixels, 199, 149), ofColor(255, 0, 0, 255));
    // (194, 149) lies just left of the 5 x 5 rect starting at x 195, bounding it on that side.
    EXPECT_COLOR(kitgl::At(pixels, 194, 149), ofColor(0, 0, 0, 255));
  }
}

// Each search restarts one character past the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The warning is logged once per run, so each check needs a process of its own.
TEST_F(ScreenOrthoTest, LogsTheDeprecationTwoLinesOncePerRun) {
  const std::string first = "[ error ] ofGraphics: ofSetupScreenOrtho() with orientation and vflip is deprecated,";
  const std::string second =
      "[ error ] ofGraphics: set them with ofSetOrientation() before calling ofSetupScreenPerspective()";
  // The body runs in a child. It captures stderr across three calls, then writes the log back so
  // the outer pattern can match it. It exits 0 only if each line occurs once and the log holds
  // exactly two newlines.
  EXPECT_EXIT(
      {
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) ofSetupScreenOrtho(640, 480, OF_ORIENTATION_UNKNOWN, true, -1000, 1000);
        const std::string log = testing::internal::GetCapturedStderr();
        std::fputs(log.c_str(), stderr);
        std::exit(Count(log, first) == 1 && Count(log, second) == 1 && Count(log, "\n") == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), testsupport::Literal(first) + "\n" + testsupport::Literal(second) + "\n");
}

}  // namespace
