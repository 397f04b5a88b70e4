/*
 * Tests the ofxBox2d wrapper against its Box2D world: world creation and gravity, the
 * pixel-to-world scale and time step, circle and edge shapes, body removal, ground replacement and
 * mouse grabbing. Each test gets a freshly initialised world from the fixture, whose SetUp keeps
 * what init wrote to stderr. Shapes are built through Circle and owned by unique_ptr, so resetting
 * one runs its destructor, which removes its body from the world. Mouse input is sent through the
 * kit's helpers and then delivered with DeliverEvents before the joint is checked.
 */
#include <cmath>
#include <memory>

#include "KitGL.h"
#include "ofxBox2d.h"
#include "ofxBox2dCircle.h"
#include "ofxBox2dEdge.h"

namespace {

// Runs statement with stderr captured and returns what it wrote, so a test can compare log output
// exactly or search it.
template <typename F>
std::string StderrOf(F statement) {
  testing::internal::CaptureStderr();
  statement();
  return testing::internal::GetCapturedStderr();
}

class ofxBox2dTest : public kitgl::WindowTest {
 protected:
  void SetUp() override {
    kitgl::WindowTest::SetUp();
    // init runs inside StderrOf so that InitCreatesASleepyWorldAndSaysSo can find the creation
    // message in log.
    log = StderrOf([&] { box2d.init(); });
  }

  // Builds a circle centred at pixel position x, y with the given density and the other two
  // physics values fixed at 0 and 0.5; density 0 yields a static body.
  std::unique_ptr<ofxBox2dCircle> Circle(float x, float y, float radius, float density = 1) {
    auto circle = std::make_unique<ofxBox2dCircle>();
    circle->setPhysics(density, 0, 0.5f);
    circle->setup(box2d.getWorld(), x, y, radius);
    return circle;
  }

  ofxBox2d box2d;
  std::string log;
};

TEST_F(ofxBox2dTest, InitCreatesASleepyWorldAndSaysSo) {
  EXPECT_NE(log.find("ofxBox2d:: - world created -"), std::string::npos) << log;
  ASSERT_NE(box2d.getWorld(), nullptr);
  EXPECT_TRUE(box2d.getWorld()->GetAllowSleeping());
  EXPECT_EQ(box2d.getWorld()->GetGravity(), b2Vec2(0, 5));
  EXPECT_EQ(box2d.getBodyCount(), 0);
}

TEST_F(ofxBox2dTest, OneUpdateIsOneThirtiethOfASecondInWorldUnits) {
  box2d.setGravity(0, 10);
  auto circle = Circle(30, 30, 5);
  circle->setVelocity(3, 0);
  EXPECT_EQ(circle->body->GetLinearVelocity(), b2Vec2(3, 0)) << "world units, not pixels";
  box2d.update();
  // Velocity is integrated before position: one step of 1/30 s under gravity 10 leaves a vertical
  // speed of 10/30 unit per second.
  EXPECT_NEAR(circle->body->GetLinearVelocity().y, 10.0f / 30, 1e-5);
  // 3 units/s for 1/30 s is 0.1 unit, 3 pixels.
  EXPECT_NEAR(circle->getPosition().x, 33, 1e-3);
  // Position moves with the already updated speed: 1/3 unit/s for 1/30 s is 1/90 unit, which at 30
  // pixels per unit is 1/3 pixel below 30.
  EXPECT_NEAR(circle->getPosition().y, 30 + 30 * (10.0f / 30) / 30, 1e-3);
}

TEST_F(ofxBox2dTest, SetGravityWakesSleepingBodies) {
  auto circle = Circle(50, 50, 5);
  // The body is put to sleep by hand, so only setGravity can have woken it.
  circle->body->SetAwake(false);
  box2d.setGravity(0, -10);
  EXPECT_TRUE(circle->body->IsAwake());
  EXPECT_EQ(box2d.getWorld()->GetGravity(), b2Vec2(0, -10));
}

TEST_F(ofxBox2dTest, ShapesAnswerInPixelsAndDegreesAndResize) {
  auto circle = Circle(60, 90, 15, 2);
  // 60, 90 pixels at 30 pixels per unit are 2, 3 world units.
  EXPECT_EQ(circle->body->GetPosition(), b2Vec2(2, 3));
  EXPECT_NEAR(circle->getRadius(), 15, 1e-4);
  // A quarter turn given to the body in radians reads back as 90 degrees.
  circle->body->SetTransform(circle->body->GetPosition(), float(PI / 2));
  EXPECT_NEAR(circle->getRotation(), 90, 1e-4);
  const float mass = circle->body->GetMass();
  // Doubling the radius quadruples the circle's area, so at the same density the mass becomes four
  // times as large.
  circle->setRadius(30);
  EXPECT_NEAR(circle->getRadius(), 30, 1e-4);
  EXPECT_NEAR(circle->body->GetMass(), 4 * mass, 1e-4) << "the mass follows the radius";
  auto still = Circle(100, 100, 5, 0);
  EXPECT_EQ(still->body->GetType(), b2_staticBody) << "density 0 makes a static body";
}

TEST_F(ofxBox2dTest, ABodyLeavesTheWorldOnceAndAShapeWithoutOneSaysSo) {
  auto circle = Circle(30, 30, 5);
  EXPECT_EQ(box2d.getBodyCount(), 1);
  // The first destroy is silent and removes the body; the second finds no body and logs exactly
  // one line.
  EXPECT_EQ(StderrOf([&] { circle->destroy(); }), "");
  EXPECT_EQ(box2d.getBodyCount(), 0);
  EXPECT_FALSE(circle->isBody());
  const std::string again = StderrOf([&] { circle->destroy(); });
  EXPECT_NE(again.find("ofxBox2dBaseShape:: - body is not defined -"), std::string::npos) << again;
  EXPECT_EQ(kitgl::LineCount(again), 1);
  EXPECT_EQ(StderrOf([&] { circle.reset(); }), "") << "destruction without a body is quiet";
  auto other = Circle(30, 30, 5);
  // The destructor alone removes a body that destroy was never called on.
  other.reset();
  EXPECT_EQ(box2d.getBodyCount(), 0) << "destruction removes the body";
}

TEST_F(ofxBox2dTest, TheGroundIsReplacedAndHoldsBodiesUp) {
  box2d.setGravity(0, 10);
  box2d.createGround(0, 200, 300, 200);
  // The second call replaces the first ground rather than adding one, so the world holds a single
  // body.
  box2d.createGround(0, 120, 300, 120);
  EXPECT_EQ(box2d.getBodyCount(), 1);
  auto circle = Circle(100, 100, 10);
  for (int i = 0; i < 60; ++i) box2d.update();
  // A circle of radius 10 resting on the line y = 120 has its centre at 110; on the first ground
  // it would rest at 190.
  EXPECT_NEAR(circle->getPosition().y, 110, 0.5) << "resting on the second ground, not the first";
}

TEST_F(ofxBox2dTest, EdgeSegmentsCollideFromBothSides) {
  ofxBox2dEdge edge;
  // Three vertices make two segments; each must be two-sided for the rising half of the test to
  // stop at the line.
  for (float x : {0.0f, 100.0f, 200.0f}) edge.addVertex(x, 100);
  edge.setPhysics(0, 0, 0.5f);
  edge.create(box2d.getWorld());
  ASSERT_TRUE(edge.isBody());
  EXPECT_EQ(edge.body->GetType(), b2_staticBody);
  int segments = 0;
  for (b2Fixture* f = edge.body->GetFixtureList(); f; f = f->GetNext()) {
    ASSERT_EQ(f->GetType(), b2Shape::e_edge);
    EXPECT_FALSE(static_cast<b2EdgeShape*>(f->GetShape())->m_oneSided);
    ++segments;
  }
  EXPECT_EQ(segments, 2);
  for (float gravity : {10.0f, -10.0f}) {
    SCOPED_TRACE(gravity > 0 ? "falling onto it" : "rising into it");
    box2d.setGravity(0, gravity);
    // Falling starts at 60 and rests at 90, one radius above y = 100; rising starts at 140 and
    // rests at 110. The rising circle sits at x = 150, and the falling one is already gone because
    // its unique_ptr ends with the loop iteration.
    const float startY = gravity > 0 ? 60 : 140;
    auto circle = Circle(50 + 100 * (gravity < 0), startY, 10);
    for (int i = 0; i < 60; ++i) box2d.update();
    EXPECT_NEAR(circle->getPosition().y, gravity > 0 ? 90 : 110, 0.5);
  }
}

TEST_F(ofxBox2dTest, AnEdgeLeavesOutSegmentsWithANonFiniteEnd) {
  ofxBox2dEdge edge;
  edge.addVertex(0, 100);
  edge.addVertex(50, 100);
  // A segment with a NaN or infinite end is left out: of the six, only 0 to 50 and 250 to 300
  // remain.
  edge.addVertex(NAN, 100);
  edge.addVertex(150, 100);
  edge.addVertex(200, INFINITY);
  edge.addVertex(250, 100);
  edge.addVertex(300, 100);
  edge.setPhysics(0, 0, 0.5f);
  edge.create(box2d.getWorld());
  int segments = 0;
  for (b2Fixture* f = edge.body->GetFixtureList(); f; f = f->GetNext()) ++segments;
  EXPECT_EQ(segments, 2);
  const std::string log = StderrOf([&] { edge.clear(); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(edge.polyline.size(), 0u);
  EXPECT_EQ(box2d.getBodyCount(), 0);
  EXPECT_NE(StderrOf([&] { edge.clear(); }).find("ofxBox2dBaseShape:: - body is not defined -"), std::string::npos);
}

TEST_F(ofxBox2dTest, APressOnABodyPullsItAlongWithTheMouseUntilRelease) {
  box2d.setGravity(0, 0);
  box2d.registerGrabbing();
  auto circle = Circle(50, 75, 10);
  // The press lands on the circle's centre; the pointer then moves 100 pixels right with the
  // button held.
  kitgl::SendMotion(50, 75, false);
  kitgl::SendButton(50, 75, 1, true);
  kitgl::SendMotion(150, 75, true);
  kitgl::DeliverEvents();
  b2MouseJoint* joint = box2d.getMouseJoint();
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->GetBodyB(), circle->body);
  // The force limit scales with the body's mass; stiffness and damping come from b2LinearStiffness
  // at 5 Hz and damping ratio 0.7.
  EXPECT_FLOAT_EQ(joint->GetMaxForce(), 1000 * circle->body->GetMass());
  float stiffness, damping;
  b2LinearStiffness(stiffness, damping, 5, 0.7f, joint->GetBodyA(), circle->body);
  EXPECT_FLOAT_EQ(joint->GetStiffness(), stiffness);
  EXPECT_FLOAT_EQ(joint->GetDamping(), damping);
  // The target is the pointer in world units: 150, 75 pixels divided by 30.
  EXPECT_EQ(joint->GetTarget(), b2Vec2(5, 2.5f));
  for (int i = 0; i < 60; ++i) box2d.update();
  EXPECT_NEAR(circle->getPosition().x, 150, 2);
  EXPECT_NEAR(circle->getPosition().y, 75, 2);
  kitgl::SendButton(150, 75, 1, false);
  kitgl::DeliverEvents();
  EXPECT_EQ(box2d.getMouseJoint(), nullptr);
}

TEST_F(ofxBox2dTest, APressBesideEveryBodyGrabsNothing) {
  box2d.registerGrabbing();
  auto circle = Circle(50, 75, 10);
  auto wall = Circle(120, 75, 10, 0);
  // 50, 90 is 15 pixels below the circle's centre, outside its radius of 10; 120, 75 is the centre
  // of the static wall, which is not grabbed either.
  for (const auto& at : {std::pair<int, int>{50, 90}, {120, 75}}) {
    kitgl::SendMotion(at.first, at.second, false);
    kitgl::SendButton(at.first, at.second, 1, true);
    kitgl::DeliverEvents();
    EXPECT_EQ(box2d.getMouseJoint(), nullptr) << at.first << ", " << at.second;
    kitgl::SendButton(at.first, at.second, 1, false);
    kitgl::DeliverEvents();
  }
}

TEST_F(ofxBox2dTest, ABodyRemovedWhileHeldEndsTheGrab) {
  box2d.registerGrabbing();
  auto circle = Circle(50, 75, 10);
  kitgl::SendMotion(50, 75, false);
  kitgl::SendButton(50, 75, 1, true);
  kitgl::DeliverEvents();
  ASSERT_NE(box2d.getMouseJoint(), nullptr);
  // Destroying the held body ends the joint; the motion, release and update that follow must not
  // reach it.
  circle.reset();
  EXPECT_EQ(box2d.getMouseJoint(), nullptr);
  kitgl::SendMotion(60, 80, true);
  kitgl::SendButton(60, 80, 1, false);
  kitgl::DeliverEvents();
  box2d.update();
  EXPECT_EQ(box2d.getMouseJoint(), nullptr);
}

TEST_F(ofxBox2dTest, AWorldGoneStopsListening) {
  {
    // A second world registers grabbing and goes out of scope before any event is delivered.
    ofxBox2d other;
    other.init();
    other.registerGrabbing();
  }
  kitgl::SendMotion(50, 75, false);
  kitgl::SendButton(50, 75, 1, true);
  kitgl::SendButton(50, 75, 1, false);
  kitgl::DeliverEvents();  // would call into the destroyed world
  SUCCEED();
}

}  // namespace
