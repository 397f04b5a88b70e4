/*
 * Tests kvLetterDrawer, which turns each update's eye scores, mouth opening and camera-image
 * positions into three outputs: eye letters (eyeBoxes, type 0), nostril letters (nostrilBoxes,
 * type 2), and mouth sprites (textures). It also keeps a lip edge in the nostril world. The
 * fixture loads three images in an 800 x 600 window, gives the drawer a tracker, and keeps what
 * setup wrote to standard error. Tests steer the drawer through test-side values: millis for time,
 * units and fallback for random draws, draws to count them, ShowFace or HideFace for landmarks,
 * and AdvanceToFrame for the frame number.
 */
#include <cmath>

#include "VisualsTestSupport.h"
#include "kvLetterDrawer.h"

namespace {

using visuals::FaceLandmarks;
using visuals::ShowFace;

// Added to camera-image positions to give window pixels, as the expected letter positions show.
const ofVec2f kOrigin(50, 20);
const ofVec2f kNoWhere(0, 0);

class LetterDrawerTest : public visuals::VisualsTest {
 protected:
  LetterDrawerTest() : VisualsTest(800, 600) {}
  void SetUp() override {
    VisualsTest::SetUp();
    visuals::FillSentence(images, 3);
    // The tracker is set before setup, which is where the drawer reads it.
    drawer.tracker = visuals::Tracker();
    log = visuals::StderrOf([&] { drawer.setup(&images, kOrigin); });
  }

  // One update with these eye scores and mouth opening, eyes at (100, 150)
  // and (300, 150), the mouth at (200, 300) (camera-image pixels).
  void Update(float eye0, float eye1, float mouth) {
    drawer.update(eye0, eye1, mouth, ofVec2f(100, 150), ofVec2f(300, 150), ofVec2f(200, 300));
  }

  // Each display() runs one frame, so the frame-based nostril schedule can be reached exactly.
  void AdvanceToFrame(int frame) {
    while (ofGetFrameNum() < frame) ofGetWindowPtr()->display();
  }

  kvImageManager images;
  kvLetterDrawer drawer;
  std::string log;
};

TEST_F(LetterDrawerTest, SetUpStartsJustClosedWithNothingToSay) {
  EXPECT_EQ(drawer.mouthState, kvLetterDrawer::MOUTH_JUST_CLOSED);
  EXPECT_EQ(drawer.origin, kOrigin);
  EXPECT_EQ(drawer.eyeBoxes.type, 0);
  EXPECT_EQ(drawer.nostrilBoxes.type, 2);
  EXPECT_EQ(drawer.textures.layout, kvTextureManager::CIRCLE);
  EXPECT_EQ(log.find("kvLetterDrawer"), std::string::npos) << log;
}

// Eye smoothing is 0.6 x old + 0.4 x raw, with the raw score clipped at 0. From 5 with 10: 3 + 4 =
// 7. An old value of ±300 or more, or NaN, restarts from 0, giving 4; 299 gives 179.4 + 4 = 183.4.
TEST_F(LetterDrawerTest, ScoresAreClippedAtZeroAndSmoothedWithRestartsFromRunaways) {
  const float nan = std::nanf("");
  const struct {
    const char* name;
    float start, score, raw, smoothed;
  } cases[] = {
      {"negative score", 5, -7, 0, 3},       {"follows", 5, 10, 10, 7},
      {"300 restarts", 300, 10, 10, 4},      {"-300 restarts", -300, 10, 10, 4},
      {"299 does not", 299, 10, 10, 183.4f}, {"NaN restarts", nan, 10, 10, 4},
  };
  for (const auto& c : cases) {
    drawer.smoothEye0 = drawer.smoothEye1 = c.start;
    Update(c.score, c.score, 0);
    EXPECT_EQ(drawer.rawEye0, c.raw) << c.name;
    EXPECT_FLOAT_EQ(drawer.smoothEye0, c.smoothed) << c.name;
    EXPECT_FLOAT_EQ(drawer.smoothEye1, c.smoothed) << c.name;
  }
  drawer.smoothEye0 = 0;
  // A NaN score is not clipped and passes into the smoothed value; the next update's restart
  // clears it.
  Update(nan, 0, 0);
  EXPECT_TRUE(std::isnan(drawer.smoothEye0));
  Update(10, 0, 0);
  EXPECT_FLOAT_EQ(drawer.smoothEye0, 4) << "a NaN score costs one update";

  // resetLerpPoint zeroes every raw and smoothed value. The next 20 then gives 8, and then 0.6 x 8
  // + 8 = 12.8.
  drawer.resetLerpPoint();
  EXPECT_EQ(drawer.rawEye0 + drawer.rawEye1 + drawer.rawMouth, 0);
  EXPECT_EQ(drawer.smoothEye0 + drawer.smoothEye1 + drawer.smoothMouth, 0);
  Update(20, 0, 0);
  EXPECT_FLOAT_EQ(drawer.smoothEye0, 8);
  Update(20, 0, 0);
  EXPECT_FLOAT_EQ(drawer.smoothEye0, 12.8f);
}

// Mouth smoothing is 0.7 x old + 0.3 x raw, with negatives clipped: 3, 5.1, 6.57. The state turns
// open at 6.57 but not at 5.1. After it drops, the mouth counts as closed once 3000 ms have passed
// since the last open update (300 to 3300).
TEST_F(LetterDrawerTest, TheMouthOpensOnTheThirdUpdateAtTenAndCountsAsClosedAfterThreeSeconds) {
  const struct {
    unsigned long long at;
    float opening;
    float smoothed;
    int state;
  } steps[] = {
      {100, 10, 3, kvLetterDrawer::MOUTH_JUST_CLOSED},
      {200, 10, 5.1f, kvLetterDrawer::MOUTH_JUST_CLOSED},
      {300, 10, 6.57f, kvLetterDrawer::MOUTH_OPEN},
      {400, 0, 4.599f, kvLetterDrawer::MOUTH_JUST_CLOSED},
      {3299, 0, 3.2193f, kvLetterDrawer::MOUTH_JUST_CLOSED},
      {3300, 0, 2.25351f, kvLetterDrawer::MOUTH_CLOSED},
      {3400, -5, 1.577457f, kvLetterDrawer::MOUTH_CLOSED},
  };
  for (const auto& s : steps) {
    millis = s.at;
    Update(0, 0, s.opening);
    EXPECT_NEAR(drawer.smoothMouth, s.smoothed, 1e-4) << "at " << s.at;
    EXPECT_EQ(drawer.mouthState, s.state) << "at " << s.at;
  }
  EXPECT_EQ(drawer.lastMouthOpenMillis, 300u);

  // A drawer that never opened counts the 3000 ms from 0.
  kvLetterDrawer fresh;
  fresh.setup(&images, kOrigin);
  for (const auto& s : {std::pair<unsigned long long, int>{2999, kvLetterDrawer::MOUTH_JUST_CLOSED},
                        {3000, kvLetterDrawer::MOUTH_CLOSED}}) {
    millis = s.first;
    fresh.update(0, 0, 0, kNoWhere, kNoWhere, kNoWhere);
    EXPECT_EQ(fresh.mouthState, s.second) << "never opened, at " << s.first;
  }
}

// Scores of 30 keep eye 0 above ten from the first update. The first spawn is at update 12 and
// each later chance comes 11 updates after a spawn. Update 23's gate is forced to 50, which
// misses, so the next spawns fall at 24 and 35.
TEST_F(LetterDrawerTest, AnEyeAboveTenDropsALetterBelowItAfterItsCooldownHalfOfTheTime) {
  ShowFace(FaceLandmarks(400));
  std::vector<int> spawnedAt;
  for (int update = 1; update <= 40; ++update) {
    // The gate draw of update 23 misses (50 is not below 50); update 24 hits.
    if (update == 23) units = {0.5};
    const size_t before = drawer.eyeBoxes.circles.size();
    Update(30, 0, 0);
    if (drawer.eyeBoxes.circles.size() > before) spawnedAt.push_back(update);
  }
  EXPECT_EQ(spawnedAt, (std::vector<int>{12, 24, 35}));

  const kvBox2dCircle& letter = *drawer.eyeBoxes.circles[0];
  // With the random draws left as they are, the diameter is the lowest, 23.
  EXPECT_FLOAT_EQ(letter.getRadius() * 2, 23) << "the smallest diameter";
  EXPECT_EQ(letter.imageIndex, 0);
}

TEST_F(LetterDrawerTest, EyeLettersStartTenPixelsBelowTheEyeWithTheirDrawnVelocity) {
  ShowFace(FaceLandmarks(400));
  for (int update = 1; update < 12; ++update) Update(0, 30, 0);
  ASSERT_TRUE(drawer.eyeBoxes.circles.empty());
  const int drawsBefore = draws;
  // gate, diameter, vx, vy, image
  units = {0.2, 0.5, 0.75, 0.5, 0.9};
  Update(0, 30, 0);
  EXPECT_EQ(draws - drawsBefore, 5);
  ASSERT_EQ(drawer.eyeBoxes.circles.size(), 1u);
  const kvBox2dCircle& letter = *drawer.eyeBoxes.circles[0];
  EXPECT_FLOAT_EQ(letter.getRadius() * 2, 28);
  EXPECT_EQ(letter.imageIndex, 2);
  EXPECT_FLOAT_EQ(letter.body->GetFixtureList()->GetRestitution(), 0.9f);
  // One step of 1/30 s since: vx 0.5 and vy 1 world units per second, plus gravity.
  const b2Vec2 v = letter.body->GetLinearVelocity();
  EXPECT_NEAR(v.x, 0.5, 1e-5);
  EXPECT_NEAR(v.y, 1 + 10.0 / 30, 1e-5);
  const ofVec2f at = letter.getPosition();
  EXPECT_NEAR(at.x, 300 + kOrigin.x + 0.5, 1e-3);
  EXPECT_NEAR(at.y, 150 + kOrigin.y + 10 + v.y, 1e-3);

  // Eye 0 has waited long enough: its next letter is due, at NaN.
  const ofVec2f nan(std::nanf(""), 0);
  // Eye 0 is due to spawn but its position is NaN. The letter is refused, yet the cooldown still
  // restarts.
  drawer.update(30, 0, 0, nan, nan, nan);
  EXPECT_EQ(drawer.eyeBoxes.circles.size(), 1u) << "a letter at NaN is refused";
  EXPECT_EQ(drawer.eye0Cooldown, 1) << "the spawn was due";
}

TEST_F(LetterDrawerTest, AnOpenMouthLaunchesSpritesThroughTheImagesInTurnAndStopsWhenItCloses) {
  ShowFace(FaceLandmarks(400));
  // Preset high so the mouth counts as open from the first update; each update then launches one
  // sprite.
  drawer.smoothMouth = 50;
  std::vector<int> imagesShown;
  for (int update = 0; update < 5; ++update) {
    Update(0, 0, 50);
    ASSERT_EQ(drawer.textures.sprites.size(), size_t(update + 1));
    imagesShown.push_back(drawer.textures.sprites.back()->imageIndex);
  }
  // Sprites step through the three images in turn and wrap around.
  EXPECT_EQ(imagesShown, (std::vector<int>{0, 1, 2, 0, 1}));
  const kvTexture& first = *drawer.textures.sprites[0];
  EXPECT_FLOAT_EQ(first.size, 35.0f / 5) << "from ofRandom(50 / 2 + 10, 50)";

  // Both gates: below 1.6 x the opening, then below 25.
  for (const auto& gates : {std::vector<double>{0.80, 0}, std::vector<double>{0, 0.25}}) {
    // Each pair fails one gate and passes the other; either miss alone stops a launch.
    units.assign(gates.begin(), gates.end());
    Update(0, 0, 50);
    EXPECT_EQ(drawer.textures.sprites.size(), 5u) << gates[0] << ", " << gates[1];
  }
  drawer.smoothMouth = 0;
  // Closing adds no sprite and removes none.
  Update(0, 0, 0);
  EXPECT_EQ(drawer.mouthState, kvLetterDrawer::MOUTH_JUST_CLOSED);
  EXPECT_EQ(drawer.textures.sprites.size(), 5u);
}

TEST_F(LetterDrawerTest, NostrilLettersAlternateEveryTwoHundredFramesOnFramesOfSeven) {
  ShowFace(FaceLandmarks(400));
  // At 10000 ms the mouth has been closed for over 3000 ms, so nostril letters may spawn.
  millis = 10000;  // closed since the start
  fallback = 0.5;
  const ofVec2f left = FaceLandmarks(400)[32] + kOrigin, right = FaceLandmarks(400)[34] + kOrigin;
  const struct {
    int frame;
    bool spawns, fromLeft;
  } cases[] = {{7, true, true},    {8, false, false},   {203, true, false},
               {399, true, false}, {400, false, false}, {406, true, true}};
  for (const auto& c : cases) {
    AdvanceToFrame(c.frame);
    ASSERT_EQ(ofGetFrameNum(), c.frame);
    drawer.nostrilBoxes.circles.clear();  // an earlier letter at the same nostril would push
    Update(0, 0, 0);
    ASSERT_EQ(drawer.mouthState, kvLetterDrawer::MOUTH_CLOSED);
    ASSERT_EQ(drawer.nostrilBoxes.circles.size(), c.spawns ? 1u : 0u) << "frame " << c.frame;
    if (!c.spawns) continue;
    const kvBox2dCircle& letter = *drawer.nostrilBoxes.circles.back();
    const float vx = letter.body->GetLinearVelocity().x;
    // A left-nostril letter moves at -1.5 and a right one at +1.5, with fallback at 0.5.
    EXPECT_FLOAT_EQ(vx, c.fromLeft ? -1.5f : 1.5f) << "frame " << c.frame;
    const ofVec2f from = c.fromLeft ? left : right;
    EXPECT_NEAR(letter.getPosition().x, from.x + vx, 1e-3) << "frame " << c.frame;
    EXPECT_NEAR(letter.getRadius() * 2, 6.5, 1e-4);
    EXPECT_FLOAT_EQ(letter.body->GetFixtureList()->GetRestitution(), 0.4f);
  }
}

// The upper lip's points, as the edge should hold them (window pixels).
std::vector<ofVec2f> LipPoints(float lipY) {
  // Landmarks 48, 49, 50, 53 and 54, shifted by the origin into window pixels.
  std::vector<ofVec2f> points;
  for (int i : {48, 49, 50, 53, 54}) points.push_back(FaceLandmarks(lipY)[i] + kOrigin);
  return points;
}

// Five points give four edge segments. Fixtures come newest first, so the segments are walked from
// the last point back, each compared in pixels through OFX_BOX2D_SCALE.
void ExpectEdgeAlong(const ofxBox2dEdge& edge, const std::vector<ofVec2f>& points) {
  ASSERT_EQ(edge.polyline.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(ofVec2f(edge.polyline[i].x, edge.polyline[i].y), points[i]);
  ASSERT_TRUE(edge.isBody());
  EXPECT_EQ(edge.body->GetType(), b2_staticBody);
  // Box2D lists a body's fixtures newest first.
  size_t segment = points.size() - 1;
  for (const b2Fixture* f = edge.body->GetFixtureList(); f; f = f->GetNext()) {
    ASSERT_GT(segment, 0u);
    const b2EdgeShape* shape = static_cast<const b2EdgeShape*>(f->GetShape());
    EXPECT_NEAR(shape->m_vertex1.x * OFX_BOX2D_SCALE, points[segment - 1].x, 1e-3);
    EXPECT_NEAR(shape->m_vertex2.x * OFX_BOX2D_SCALE, points[segment].x, 1e-3);
    EXPECT_NEAR(shape->m_vertex2.y * OFX_BOX2D_SCALE, points[segment].y, 1e-3);
    EXPECT_FLOAT_EQ(f->GetRestitution(), 0.5f);
    EXPECT_FLOAT_EQ(f->GetFriction(), 0.5f);
    --segment;
  }
  EXPECT_EQ(segment, 0u) << "four segments";
}

TEST_F(LetterDrawerTest, TheLipEdgeFollowsTheUpperLipWhileTheFaceIsThere) {
  ShowFace(FaceLandmarks(400));
  // The first build writes the kit's one "body is not defined" line; later rebuilds write nothing.
  const std::string first = visuals::StderrOf([&] { Update(0, 0, 0); });
  EXPECT_NE(first.find("ofxBox2dBaseShape:: - body is not defined -"), std::string::npos) << first;
  ExpectEdgeAlong(drawer.nostrilBoxes.edge, LipPoints(400));
  const int bodies = drawer.nostrilBoxes.box2d.getBodyCount();

  ShowFace(FaceLandmarks(420));
  EXPECT_EQ(visuals::StderrOf([&] { Update(0, 0, 0); }), "");
  ExpectEdgeAlong(drawer.nostrilBoxes.edge, LipPoints(420));
  // An unchanged body count means the rebuild replaced the old edge and did not add one beside it.
  EXPECT_EQ(drawer.nostrilBoxes.box2d.getBodyCount(), bodies) << "the old edge left the world";

  visuals::HideFace();
  // Without a face the edge keeps its last position; the eye world never gets an edge.
  Update(0, 0, 0);
  ExpectEdgeAlong(drawer.nostrilBoxes.edge, LipPoints(420));
  EXPECT_TRUE(drawer.eyeBoxes.edge.polyline.getVertices().empty());
}

TEST_F(LetterDrawerTest, NostrilLettersLandOnTheLipAndStayThereUntilTheirContactsTakeThem) {
  ShowFace(FaceLandmarks(400));
  millis = 10000;
  // Almost no sideways speed, so the letter falls onto the lip rather than past it.
  units = {0.99, 0.5, 0};  // almost no sideways speed, diameter 6.5, image 0
  Update(0, 0, 0);
  ASSERT_EQ(drawer.nostrilBoxes.circles.size(), 1u);
  visuals::HideFace();  // nothing more is spawned; the edge stays
  const float lip = 400 + kOrigin.y;
  // The shared pointer keeps the letter readable after the manager lets it go.
  ofPtr<kvBox2dCircle> letter = drawer.nostrilBoxes.circles[0];
  float lowest = 0;
  int updates = 0;
  while (!drawer.nostrilBoxes.circles.empty() && updates < 300) {
    Update(0, 0, 0);
    lowest = std::max(lowest, letter->getPosition().y);
    ++updates;
  }
  EXPECT_TRUE(drawer.nostrilBoxes.circles.empty()) << "25 contacts on the lip";
  EXPECT_LT(updates, 100);
  // At rest its centre sits one radius, 3.25, above the lip at 420, not at the window's bottom.
  EXPECT_NEAR(lowest, lip - 3.25, 0.5) << "it rested on the lip, not on the ground";
  EXPECT_EQ(letter->contacts, 25);
}

TEST_F(LetterDrawerTest, WithoutAFaceNothingIsSpawnedButTheWorldsAndSpritesGoOn) {
  // Everything added here is stamped at 10000 ms.
  millis = 10000;
  drawer.smoothMouth = 50;
  drawer.eyeBoxes.add(ofVec2f(400, 100), ofVec2f(0, 0), 0.9f, 20, 0, 0);
  drawer.textures.add(ofVec2f(400, 300), 50, 0, 0);
  const float y = drawer.eyeBoxes.circles[0]->getPosition().y;
  const int drawsBefore = draws;
  for (int update = 0; update < 30; ++update) Update(100, 100, 100);
  // With no face, not even a random draw is made.
  EXPECT_EQ(draws, drawsBefore) << "no spawn was even tried";
  EXPECT_EQ(drawer.eyeBoxes.circles.size(), 1u);
  EXPECT_TRUE(drawer.nostrilBoxes.circles.empty());
  EXPECT_EQ(drawer.textures.sprites.size(), 1u);
  EXPECT_FALSE(drawer.nostrilBoxes.edge.isBody());
  // The eye letter keeps falling under gravity, more than 50 pixels in 30 updates.
  EXPECT_GT(drawer.eyeBoxes.circles[0]->getPosition().y, y + 50);
  EXPECT_GT(drawer.textures.sprites[0]->pos.z, 0);
  millis = 15001;
  // 5001 ms after being added at 10000 the sprite is gone, while the eye letter, well under 15 s
  // old, remains.
  Update(100, 100, 100);
  EXPECT_TRUE(drawer.textures.sprites.empty());
}

TEST_F(LetterDrawerTest, WithoutImagesItRunsSpawnsNothingAndSaysWhyOnce) {
  kvImageManager none, emptyFirst;
  emptyFirst.folderPaths = {"sentence/empty", "sentence/full"};
  emptyFirst.folderCount = 2;
  // The full sentence sits second, so only the first sentence decides whether anything can spawn.
  emptyFirst.sentences = {std::make_shared<kvSentence>(), images.sentences[0]};
  // Paths are given relative to the data folder, as everywhere else.
  const std::string noFolder = "no sentence folder in \"sentence\"";
  const struct {
    const char* name;
    kvImageManager* images;
    std::string says;
  } cases[] = {{"no sentence", &none, noFolder},
               {"no image manager", nullptr, noFolder},
               {"empty first sentence", &emptyFirst, "the first sentence folder \"sentence/empty\" holds no image"}};
  ShowFace(FaceLandmarks(400));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvLetterDrawer quiet;
    quiet.tracker = visuals::Tracker();
    const std::string said = visuals::StderrOf([&] { quiet.setup(c.images, kOrigin); });
    const std::string line = "[ error ] kvLetterDrawer: " + c.says + ": no letters or sprites will be spawned\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // The drawer's name appears once in everything setup wrote, so exactly one line.
    EXPECT_EQ(said.find("kvLetterDrawer"), said.rfind("kvLetterDrawer")) << "once";
    quiet.smoothMouth = 50;
    const std::string later = visuals::StderrOf([&] {
      for (int update = 0; update < 40; ++update) {
        millis = update == 20 ? 10000 : millis;  // open, then closed for long
        quiet.update(100, 100, update < 20 ? 100 : 0, ofVec2f(100, 100), ofVec2f(200, 100), ofVec2f(150, 200));
        quiet.draw();
      }
    });
    EXPECT_EQ(later.find("kvLetterDrawer"), std::string::npos) << later;
    EXPECT_TRUE(quiet.eyeBoxes.circles.empty());
    EXPECT_TRUE(quiet.nostrilBoxes.circles.empty());
    EXPECT_TRUE(quiet.textures.sprites.empty());
    // Even with nothing to spawn, the lip edge is still built from the face.
    EXPECT_TRUE(quiet.nostrilBoxes.edge.isBody()) << "the lip still follows the face";
  }
}

}  // namespace
