/*
 * Tests kvBoxManager, which keeps letters as Box2D circles in a world with a ground, in a 300 x
 * 240 window with a two-image sentence loaded. Each test makes its own manager and calls
 * setup(type, &images) before add, update or draw. It then moves time by setting millis, steps the
 * world with update, and draws with draw. Results are read from circles, box2d and the white
 * pixels left in the window. The grab tests move the X pointer, so their window must open on a
 * private screen.
 */
#include <algorithm>
#include <cmath>

#include "KitGL.h"
#include "VisualsTestSupport.h"
#include "kvBoxManager.h"

namespace {

// 300 x 240: the letters' kept area is -100 < x < 300, -100 < y < 240.
class BoxManagerTest : public visuals::VisualsTest {
 protected:
  // The window size fixes the kept area and the diagonal that caps growth.
  BoxManagerTest() : VisualsTest(300, 240) {}
  void SetUp() override {
    VisualsTest::SetUp();
    // Add asks for image index 1 (its last argument, seen as imageIndex in the set-up test), so
    // the first sentence needs at least two images.
    visuals::FillSentence(images, 2);
  }

  // size is a diameter (30 gives radius 15). The reference stays usable only while the manager
  // still holds the letter.
  kvBox2dCircle& Add(kvBoxManager& boxes, float x, float y, float size = 20, float bounce = 0) {
    boxes.add(ofVec2f(x, y), ofVec2f(0, 0), bounce, size, 0, 1);
    return *boxes.circles.back();
  }

  kvImageManager images;
};

TEST_F(BoxManagerTest, SetUpMakesAWorldWithGravityAndAGroundAlongTheBottom) {
  kvBoxManager boxes;
  boxes.setup(2, &images);
  EXPECT_EQ(boxes.type, 2);
  EXPECT_EQ(boxes.box2d.getWorld()->GetGravity(), b2Vec2(0, 10));
  ASSERT_NE(boxes.box2d.getGround(), nullptr);
  // Ground vertices are in world units; 8 is the window's bottom row, 240 pixels, as the 3-pixel
  // gap in the contact test bears out.
  const b2EdgeShape* ground = static_cast<const b2EdgeShape*>(boxes.box2d.getGround()->GetFixtureList()->GetShape());
  EXPECT_EQ(ground->m_vertex1, b2Vec2(0, 8));
  EXPECT_EQ(ground->m_vertex2, b2Vec2(10, 8));
  // A bounce of 0.9 becomes both friction and restitution; density is always 3.
  kvBox2dCircle& letter = Add(boxes, 100, 50, 30, 0.9f);
  EXPECT_FLOAT_EQ(letter.getRadius(), 15);
  const b2Fixture* fixture = letter.body->GetFixtureList();
  EXPECT_FLOAT_EQ(fixture->GetDensity(), 3);
  EXPECT_FLOAT_EQ(fixture->GetFriction(), 0.9f);
  EXPECT_FLOAT_EQ(fixture->GetRestitution(), 0.9f);
  EXPECT_EQ(letter.type, 2);
  EXPECT_EQ(letter.imageIndex, 1);
}

TEST_F(BoxManagerTest, ALetterIsKeptStrictlyInsideTheScreenWithAMarginAtTheLeftAndTop) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  const struct {
    float x, y;
    bool removed;
  } cases[] = {
      {299, 120, false}, {300, 120, true}, {-99, 120, false}, {-100, 120, true},
      {150, 239, false}, {150, 240, true}, {150, -99, false}, {150, -100, true},
      {NAN, 120, true},
  };
  for (const auto& c : cases) {
    // Built straight in the manager's world, not through add, so only removeShapeOffScreen decides
    // its fate.
    kvBox2dCircle letter;
    letter.setPhysics(3, 0, 0.9f);
    letter.setup(boxes.box2d.getWorld(), 0, 0, 5);
    // Box2D positions are in world units, so pixels are divided by OFX_BOX2D_SCALE on the way in.
    letter.body->SetTransform(b2Vec2(c.x / OFX_BOX2D_SCALE, c.y / OFX_BOX2D_SCALE), 0);
    // NaN never compares equal, so the exact-border check is skipped for it.
    if (!std::isnan(c.x)) {
      ASSERT_EQ(letter.getPosition(), ofVec2f(c.x, c.y)) << "the border is met exactly";
    }
    // The no-op deleter keeps the shared pointer from deleting a letter that lives on the stack.
    const ofPtr<kvBox2dCircle> held(&letter, [](kvBox2dCircle*) {});
    EXPECT_EQ(removeShapeOffScreen(held), c.removed) << c.x << ", " << c.y;
  }
}

TEST_F(BoxManagerTest, ALetterRestingOnTheGroundGoesAfterItsTypesContactLimit) {
  // Type 0 goes after 4 contacts and type 2 after 25.
  for (const auto& c : {std::pair<int, int>{0, 4}, {2, 25}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.first);
    kvBoxManager boxes;
    boxes.setup(c.first, &images);
    // Radius 10, so its bottom starts at 237 against the ground at 240.
    kvBox2dCircle& letter = Add(boxes, 150, 227);  // 3 pixels above the ground
    int touchDown = 0;
    while (letter.contacts == 0 && touchDown < 30) {
      boxes.update();
      ++touchDown;
    }
    ASSERT_EQ(letter.contacts, 1);
    EXPECT_GT(touchDown, 1) << "it fell first";
    // Each update at rest adds one contact. The letter is still there on reaching the limit and
    // goes on the following update, with its body; only the ground's body is left.
    for (int i = 1; i < c.second; ++i) {
      boxes.update();
      ASSERT_EQ(boxes.circles.size(), 1u) << touchDown + i;
    }
    EXPECT_EQ(letter.contacts, c.second);
    EXPECT_EQ(boxes.box2d.getBodyCount(), 2);
    boxes.update();
    EXPECT_TRUE(boxes.circles.empty());
    EXPECT_EQ(boxes.box2d.getBodyCount(), 1) << "its body left the world with it";
  }
}

TEST_F(BoxManagerTest, ContactsAddUpOverALettersLife) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  // Without gravity only the forced touches below make contacts.
  boxes.box2d.setGravity(0, 0);
  kvBox2dCircle& letter = Add(boxes, 100, 100);
  kvBox2dCircle& neighbour = Add(boxes, 150, 100);
  // Pushed against its neighbour for one update at a time, three times: kept.
  for (int touch = 0; touch < 3; ++touch) {
    // With the neighbour at 150 and both radii 10, centres 19.5 apart overlap by half a pixel,
    // giving one touch for each of them.
    letter.body->SetTransform(b2Vec2(130.5f / OFX_BOX2D_SCALE, 100 / OFX_BOX2D_SCALE), 0);
    letter.setVelocity(0, 0);
    boxes.update();
    letter.body->SetTransform(b2Vec2(60 / OFX_BOX2D_SCALE, 100 / OFX_BOX2D_SCALE), 0);
    letter.setVelocity(0, 0);
    boxes.update();
    ASSERT_EQ(boxes.circles.size(), 2u);
  }
  EXPECT_EQ(letter.contacts, 3);
  EXPECT_EQ(neighbour.contacts, 3);
  // The fourth touch puts both at 4, past type 0's limit, and the next update removes both.
  letter.body->SetTransform(b2Vec2(130.5f / OFX_BOX2D_SCALE, 100 / OFX_BOX2D_SCALE), 0);
  boxes.update();
  ASSERT_EQ(boxes.circles.size(), 2u);
  boxes.update();
  EXPECT_TRUE(boxes.circles.empty()) << "the fourth touch removes both";
}

TEST_F(BoxManagerTest, ALetterOlderThanFifteenSecondsGoesEvenWhileFalling) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  // Birth is stamped from millis at add, so age is counted from 500.
  millis = 500;
  Add(boxes, 150, 10);
  millis = 15500;
  // An age of exactly 15000 is kept, and 15001 is removed.
  boxes.update();
  ASSERT_EQ(boxes.circles.size(), 1u);
  EXPECT_EQ(boxes.circles[0]->ageMillis, 15000);
  millis = 15501;
  boxes.update();
  EXPECT_TRUE(boxes.circles.empty());
}

TEST_F(BoxManagerTest, ALetterGrowsEveryTimeItIsDrawn) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  boxes.box2d.setGravity(0, 0);
  Add(boxes, 150, 120, 30);
  // Each draw shows the current size and then grows it. The first draw is 30 wide, and after 31
  // draws the radius is 15 x 1.013^31.
  boxes.draw();
  EXPECT_EQ(visuals::WhiteBounds(), ofRectangle(135, 105, 30, 30));
  for (int i = 0; i < 29; ++i) boxes.draw();
  // Cleared so that WhiteBounds sees only the last draw.
  ofClear(0, 0, 0, 255);
  boxes.draw();
  const float grown = 30 * std::pow(1.013f, 30);  // about 44
  const ofRectangle drawn = visuals::WhiteBounds();
  EXPECT_NEAR(drawn.width, grown, 1);
  EXPECT_NEAR(drawn.height, grown, 1);
  EXPECT_NEAR(boxes.circles[0]->getRadius(), 15 * std::pow(1.013f, 31), 1e-3);
  kvSentence& sentence = *images.sentences[0];
  sentence.images.clear();  // no image to draw: growth goes on, nothing breaks
  boxes.draw();

  kvBoxManager nostrils;
  nostrils.setup(2, &images);
  Add(nostrils, 150, 120, 10);
  nostrils.draw();
  // Type 2 grows by 1.03 a draw instead of 1.013.
  EXPECT_NEAR(nostrils.circles[0]->getRadius(), 5 * 1.03f, 1e-4);
}

// Drawn but never updated (a calibration while nobody is there): growth stops
// at the window's diagonal across, long before Box2D's mass would overflow
// (about 1,500 draws for a nostril letter; an eye letter grows slower).
TEST_F(BoxManagerTest, ALetterStopsGrowingAtTheWindowsDiagonal) {
  // The capped radius makes the diameter the diagonal: sqrt(300² + 240²) / 2 is about 192.1.
  const float cap = std::hypot(300.0f, 240.0f) / 2;
  // Enough draws for either rate to reach the cap from a radius of 5: about 123 at 1.03 and about
  // 283 at 1.013.
  for (const auto& c : {std::pair<int, int>{2, 2000}, {0, 500}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.first);
    kvBoxManager boxes;
    boxes.setup(c.first, &images);
    kvBox2dCircle& letter = Add(boxes, 150, 120, 10);
    float largest = 0;
    for (int i = 0; i < c.second; ++i) {
      boxes.draw();
      largest = std::max(largest, letter.getRadius());
    }
    EXPECT_FLOAT_EQ(largest, cap);
    EXPECT_FLOAT_EQ(letter.getRadius(), cap);
    EXPECT_TRUE(std::isfinite(letter.body->GetMass()));
    boxes.update();  // the world still steps
  }
  kvBoxManager boxes;
  boxes.setup(2, &images);
  // A radius of 1.5 x cap is already above the cap, and draw does not shrink it.
  kvBox2dCircle& huge = Add(boxes, 150, 120, 3 * cap);
  boxes.draw();
  EXPECT_FLOAT_EQ(huge.getRadius(), 1.5f * cap) << "a letter born larger keeps its size";
}

TEST_F(BoxManagerTest, ALetterIsDrawnTurnedWithItsBody) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  // (5, 4) world units is (150, 120) in pixels. A 40-pixel square turned a quarter of PI spans 40
  // x sqrt(2), about 56.6.
  Add(boxes, 150, 120, 40).body->SetTransform(b2Vec2(5, 4), float(PI / 4));
  boxes.draw();
  const ofRectangle drawn = visuals::WhiteBounds();
  EXPECT_NEAR(drawn.width, 40 * std::sqrt(2.0f), 1.5);
  EXPECT_NEAR(drawn.getCenter().x, 150, 1);
}

TEST_F(BoxManagerTest, NonFiniteLettersAreRefused) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  const float nan = std::nanf("");
  const struct {
    ofVec2f position, velocity;
    float size;
  } cases[] = {
      {{nan, 10}, {0, 0}, 20}, {{10, nan}, {0, 0}, 20}, {{10, 10}, {nan, 0}, 20},
      {{10, 10}, {0, INFINITY}, 20}, {{10, 10}, {0, 0}, nan},
  };
  // Each case has exactly one non-finite value; add must neither keep the letter nor create a
  // body.
  for (const auto& c : cases) boxes.add(c.position, c.velocity, 0.5f, c.size, 0, 0);
  EXPECT_TRUE(boxes.circles.empty());
  EXPECT_EQ(boxes.box2d.getBodyCount(), 1) << "the ground only";
}

TEST_F(BoxManagerTest, TeardownRemovesEveryBodyOnceQuietly) {
  const std::string log = visuals::StderrOf([&] {
    kvBoxManager boxes;
    boxes.setup(2, &images);
    for (int i = 0; i < 5; ++i) Add(boxes, 30 + 40 * i, 50);
    // A two-vertex edge across the window, so teardown has an edge body to remove as well as five
    // circles.
    boxes.edge.addVertex(0, 100);
    boxes.edge.addVertex(300, 100);
    boxes.edge.create(boxes.box2d.getWorld());
    boxes.update();
  });
  EXPECT_EQ(log.find("body is not defined"), std::string::npos) << log;
}

// Moves the pointer, so its window is on a screen of its own.
class BoxManagerGrabTest : public BoxManagerTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp opens the window, since the private screen has to be in
    // place before the process's first window.
    kitgl::UsePrivateScreen();
    BoxManagerTest::SetUp();
  }
};

TEST_F(BoxManagerGrabTest, AGrabbedLetterFollowsTheMouse) {
  kvBoxManager boxes;
  boxes.setup(0, &images);
  kvBox2dCircle& letter = Add(boxes, 100, 60, 30);
  // The press takes its position from the pointer, so the pointer is placed on the letter first.
  kitgl::MovePointer(100, 60);
  kitgl::SendButton(100, 60, 1, true);
  kitgl::DeliverEvents();  // the press reads the pointer when it is handled
  kitgl::MovePointer(200, 80);
  kitgl::DeliverEvents();
  // Held against gravity, the letter settles within 3 pixels of the pointer in 30 updates.
  for (int i = 0; i < 30; ++i) boxes.update();
  EXPECT_NEAR(letter.getPosition().x, 200, 3);
  EXPECT_NEAR(letter.getPosition().y, 80, 3) << "held up against gravity";
  kitgl::SendButton(200, 80, 1, false);
  kitgl::DeliverEvents();
  for (int i = 0; i < 10; ++i) boxes.update();
  EXPECT_GT(letter.getPosition().y, 85) << "falls once released";
}

}  // namespace
