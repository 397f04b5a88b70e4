/*
 * Tests kvTextureManager and kvTexture through the fixture's scripted clock (millis) and random
 * source (units, then fallback 0, which gives every range's lower bound). The tests cover the
 * order in which sprites take layout targets, a sprite's starting state, the refusal of non-finite
 * launches, stopping on each axis near the target, freezing once depth passes 100, how draw size
 * grows with depth, and removal after 5000 ms. Each test builds its own objects, and
 * setup(nullptr) is used wherever nothing is drawn.
 */
#include <cmath>

#include "VisualsTestSupport.h"
#include "kvTextureManager.h"

namespace {

class TextureManagerTest : public visuals::VisualsTest {
 protected:
  TextureManagerTest() : VisualsTest(1920, 1200) {}
};

// The cases imply 18 circle slots (sprites 1 to 18), then 36 cells of a 9 x 4 grid filled row by
// row (19 to 54), then 40 cells of an 8 x 5 grid filled column by column from the right (55 to
// 94), and then the circle again. After 95 adds the layout is back on CIRCLE and slot 1 is next.
TEST_F(TextureManagerTest, SpritesTakeTheCircleThenTheTwoGridsThenTheCircleAgain) {
  kvTextureManager sprites;
  sprites.setup(nullptr);
  // Every launch is the same and no units are queued, so any random draw takes its lower bound and
  // only the count of earlier adds decides each target.
  for (int i = 0; i < 95; ++i) sprites.add(ofVec2f(960, 900), 50, 0, 0);
  ASSERT_EQ(sprites.sprites.size(), 95u);
  // 1920 x 1200: margins 96 and 60; size 50 / 5 = 10 drawn at most 250, so
  // grid cells are inset by 125. Circle radius 480 around (960, 600).
  const double cos80 = std::cos(80 * PI / 180), sin80 = std::sin(80 * PI / 180);
  const double cos340 = std::cos(340 * PI / 180), sin340 = std::sin(340 * PI / 180);
  // The grid numbers check out: 9 x 4 columns step 192 (221 + 8 * 192 = 1757) and rows step 270
  // (185 + 3 * 270 = 995); the 8 x 5 grid steps 216 both ways (1699 - 7 * 216 = 187, 185 + 4 * 216
  // = 1049).
  const struct {
    int nth;
    double x, y;
  } cases[] = {
      {1, 1440, 600},                                 // circle slot 0, right of the centre
      {5, 960 + 480 * cos80, 600 + 480 * sin80},      // clockwise on the screen
      {18, 960 + 480 * cos340, 600 + 480 * sin340},   // last of the circle
      {19, 221, 185},                                 // 9 x 4 grid: top left
      {20, 413, 185},                                 // row by row
      {28, 221, 455},                                 // second row
      {54, 1757, 995},                                // bottom right, the grid's last
      {55, 1699, 185},                                // 8 x 5 grid: rightmost column, top
      {56, 1699, 401},                                // column by column
      {60, 1483, 185},                                // second column from the right
      {94, 187, 1049},                                // leftmost column, bottom
      {95, 1440, 600},                                // circle slot 0 again
  };
  for (const auto& c : cases) {
    const kvTexture& sprite = *sprites.sprites[c.nth - 1];
    EXPECT_NEAR(sprite.target.x, c.x, 1e-3) << "sprite " << c.nth;
    EXPECT_NEAR(sprite.target.y, c.y, 1e-3) << "sprite " << c.nth;
    EXPECT_EQ(sprite.target.z, 100) << "sprite " << c.nth;
  }
  EXPECT_EQ(sprites.layout, kvTextureManager::CIRCLE);
  EXPECT_EQ(sprites.slot, 1);
}

TEST_F(TextureManagerTest, ASpriteStartsAtItsLaunchPointWithItsDrawnVelocityAndSize) {
  kvTextureManager sprites;
  sprites.setup(nullptr);
  millis = 1234;
  // The three units are taken in order, each mapped linearly into its range: 0.25 of (-40, 40) is
  // -20, 0.5 of (0, 40) is 20 and 0.75 of (8, 20) is 17. Size 60 becomes 12, a fifth.
  units = {0.25, 0.5, 0.75};
  sprites.add(ofVec2f(300, 400), 60, 0, 3);
  const kvTexture& sprite = *sprites.sprites[0];
  EXPECT_EQ(sprite.pos, ofVec3f(300, 400, 0));
  EXPECT_EQ(sprites.spawnPos, ofVec2f(300, 400));
  EXPECT_EQ(sprite.vel, ofVec3f(-20, 20, 17));  // (-40, 40), (0, 40), (8, 20) in this order
  EXPECT_EQ(sprite.size, 12);
  EXPECT_EQ(sprite.birthMillis, 1234u);
  EXPECT_EQ(sprite.imageIndex, 3);
  EXPECT_TRUE(sprite.alive);
  EXPECT_FALSE(sprite.frozen);
}

// NaN x, infinite y and NaN size are each refused. Because slot stays 0, a refused launch leaves
// the layout where it was.
TEST_F(TextureManagerTest, NonFiniteLaunchesAreRefusedAndTakeNoSlot) {
  kvTextureManager sprites;
  sprites.setup(nullptr);
  const float nan = std::nanf("");
  sprites.add(ofVec2f(nan, 10), 50, 0, 0);
  sprites.add(ofVec2f(10, INFINITY), 50, 0, 0);
  sprites.add(ofVec2f(10, 10), nan, 0, 0);
  EXPECT_TRUE(sprites.sprites.empty());
  EXPECT_EQ(sprites.slot, 0);
}

TEST_F(TextureManagerTest, ASpriteStopsOnAnAxisWithinSevenTenthsOfAPixelOfItsTarget) {
  const struct {
    float offset;
    bool stops;
  } cases[] = {{0.70f, true}, {-0.70f, true}, {0.72f, false}, {0.0f, true}};
  for (const auto& c : cases) {
    kvTexture sprite;
    sprite.setup(nullptr, 0, 0, ofVec2f(500, 500));
    // The offset is added to x and subtracted from y, so each case checks both sides of the target
    // at once.
    sprite.pos = ofVec3f(500 + c.offset, 500 - c.offset, 0);
    sprite.vel = ofVec3f(3, 3, 1);
    sprite.update();
    EXPECT_EQ(sprite.vel.x == 0, c.stops) << c.offset;
    EXPECT_EQ(sprite.vel.y == 0, c.stops) << c.offset;
    EXPECT_GT(sprite.vel.z, 0) << "depth always moves";
  }
}

// The sprite starts at depth 0. The loop gives up after 1000 updates so a sprite that never
// freezes fails the ASSERT below instead of hanging the test.
TEST_F(TextureManagerTest, ASpriteFreezesWhereItsDepthPassesOneHundred) {
  kvTexture sprite;
  sprite.setup(nullptr, 0, 0, ofVec2f(900, 100));
  sprite.pos = ofVec3f(100, 1000, 0);
  sprite.size = 10;
  int updates = 0;
  while (!sprite.frozen && updates < 1000) {
    const float zBefore = sprite.pos.z;
    sprite.update();
    ++updates;
    if (sprite.frozen) {
      EXPECT_LE(zBefore, 100) << "freezes the first time it passes";
    } else {
      EXPECT_LE(sprite.pos.z, 100) << "update " << updates;
    }
  }
  ASSERT_TRUE(sprite.frozen);
  const ofVec3f stopped = sprite.pos;
  const float size = sprite.drawSize;
  EXPECT_GT(stopped.z, 100);
  EXPECT_EQ(sprite.frozenPos, stopped);
  // drawSize = size * ((z / 100)^2 * 1920 / 80 + 1), where 1920 is this fixture's window width; at
  // z = 100 that is 10 * (24 + 1) = 250.
  EXPECT_FLOAT_EQ(size, 10 * ((stopped.z / 100) * (stopped.z / 100) * 1920 / 80 + 1));
  // Once frozen, later updates change neither position nor size.
  for (int i = 0; i < 20; ++i) sprite.update();
  EXPECT_EQ(sprite.pos, stopped);
  EXPECT_EQ(sprite.drawSize, size);
}

// A single white 16 x 16 image as sentence 0. Depth 0 gives the base size 50 / 5 = 10, and depth
// 100 gives 10 * 25 = 250. The drawn square's white bounds must match that size and be centred on
// frozenPos's x and y.
TEST_F(TextureManagerTest, ASpriteIsDrawnAtItsBaseSizeAtDepthZeroAndTwentyFiveTimesItAtOneHundred) {
  kvImageManager images;
  visuals::FillSentence(images, 1);
  for (const auto& c : {std::pair<float, float>{0, 10}, {100, 250}}) {
    kvTextureManager sprites;
    sprites.setup(&images);
    sprites.add(ofVec2f(700, 500), 50, 0, 0);
    kvTexture& sprite = *sprites.sprites[0];
    sprite.frozen = true;
    sprite.frozenPos = ofVec3f(700, 500, c.first);
    sprites.update();
    EXPECT_EQ(sprite.drawSize, c.second);
    ofClear(0, 0, 0, 255);
    sprites.draw();
    const ofRectangle drawn = visuals::WhiteBounds();
    EXPECT_EQ(drawn.width, c.second) << "depth " << c.first;
    EXPECT_EQ(drawn.height, c.second) << "depth " << c.first;
    EXPECT_EQ(drawn.getCenter(), ofPoint(700, 500)) << "depth " << c.first;
  }
}

// The sprite added at 1000 is exactly 5000 ms old at 6000 and is still kept; at 6001 it is gone,
// while the one added at 3000 (imageIndex 1) stays.
TEST_F(TextureManagerTest, ASpriteLivesFiveThousandMillisecondsAndGoesAtTheNextUpdate) {
  kvTextureManager sprites;
  sprites.setup(nullptr);
  millis = 1000;
  sprites.add(ofVec2f(10, 10), 50, 0, 0);
  millis = 3000;
  sprites.add(ofVec2f(10, 10), 50, 0, 1);
  millis = 6000;
  sprites.update();
  ASSERT_EQ(sprites.sprites.size(), 2u);
  EXPECT_EQ(sprites.sprites[0]->ageMillis, 5000);
  millis = 6001;
  sprites.update();
  ASSERT_EQ(sprites.sprites.size(), 1u);
  EXPECT_EQ(sprites.sprites[0]->imageIndex, 1);
  EXPECT_TRUE(sprites.sprites[0]->alive);
}

}  // namespace
