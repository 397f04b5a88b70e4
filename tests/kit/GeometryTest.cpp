/*
 * Checks the geometry types the visuals use: the strict inside test of ofRectangle, including
 * negative sizes, the vertex storage and closed flag of ofPolyline, and ofVec2f and ofVec3f
 * arithmetic and conversions.
 */
#include "ofPolyline.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"

#include <gtest/gtest.h>

TEST(RectangleTest, InsideIsStrict) {
  // The rectangle spans x 640 to 1280 and y 100 to 580; a point on any edge, such as (640, 300),
  // is outside, while one unit inward, (641, 300), is inside.
  ofRectangle r(640, 100, 640, 480);
  struct Case {
    float x, y;
    bool inside;
  };
  const Case cases[] = {
      {640, 300, false}, {641, 300, true},  {1280, 300, false}, {1279, 300, true},
      {900, 100, false}, {900, 101, true},  {900, 580, false},  {900, 579, true},
      {640, 100, false}, {639, 300, false}, {900, 700, false},  {640.001f, 100.001f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.inside(c.x, c.y), c.inside) << c.x << ", " << c.y;
    EXPECT_EQ(r.inside(ofPoint(c.x, c.y)), c.inside) << c.x << ", " << c.y;
  }
  // A negative size extends the other way from the corner.
  ofRectangle flipped(100, 100, -50, -20);
  // With negative sizes the rectangle covers x 50 to 100 and y 80 to 100, so x = 100 is an edge
  // and y = 110 lies past the corner.
  EXPECT_TRUE(flipped.inside(75, 90));
  EXPECT_FALSE(flipped.inside(100, 90));
  EXPECT_FALSE(flipped.inside(75, 110));
  // A zero-size rectangle contains no point, not even its own corner.
  EXPECT_FALSE(ofRectangle(10, 10, 0, 0).inside(10, 10));
}

TEST(PolylineTest, VerticesClosingAndClearing) {
  ofPolyline line;
  EXPECT_FALSE(line.isClosed());
  line.addVertex(1, 2);
  line.addVertex(ofPoint(3, 4, 5));
  line.close();
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0], ofPoint(1, 2, 0));
  EXPECT_EQ(line.getVertices()[1], ofPoint(3, 4, 5));
  EXPECT_TRUE(line.isClosed());
  line.clear();
  EXPECT_EQ(line.size(), 0u);
  EXPECT_FALSE(line.isClosed());  // a cleared line starts open
}

TEST(VectorTest, OperationsTheVisualsUse) {
  ofVec2f a(3, 4);
  EXPECT_FLOAT_EQ(a.length(), 5);
  EXPECT_FLOAT_EQ(a.distance(ofVec2f(0, 0)), 5);
  EXPECT_EQ((a + ofVec2f(1, 1)) * 0.5f, ofVec2f(2, 2.5f));
  EXPECT_EQ(ofVec2f(0, 0).getNormalized(), ofVec2f(0, 0));  // no NaNs from a zero vector
  // The angle is in degrees and turns anticlockwise, so (1, 0) becomes (0, 1), up to float error
  // from sin and cos.
  ofVec2f r = ofVec2f(1, 0).getRotated(90);
  EXPECT_NEAR(r.x, 0, 1e-6);
  EXPECT_NEAR(r.y, 1, 1e-6);
  EXPECT_EQ(ofVec2f(0, 0).getInterpolated(ofVec2f(10, 20), 0.25f), ofVec2f(2.5f, 5));

  ofVec3f x(1, 0, 0), y(0, 1, 0);
  EXPECT_EQ(x.getCrossed(y), ofVec3f(0, 0, 1));  // right-handed
  EXPECT_FLOAT_EQ(ofVec3f(1, 2, 2).length(), 3);
  ofVec3f v3 = ofVec2f(7, 8);  // z = 0
  EXPECT_EQ(v3, ofVec3f(7, 8, 0));
  ofVec2f v2 = ofVec3f(7, 8, 9);  // z dropped
  EXPECT_EQ(v2, ofVec2f(7, 8));
  ofVec3f t(1, 1, 1);
  // 2 * (0, 0, 1) = (0, 0, 2), so (1, 2, 3) minus it is (1, 2, 1), and adding (1, 1, 1) gives (2,
  // 3, 2).
  t += ofVec3f(1, 2, 3) - ofVec3f(0, 0, 1) * 2.0f;
  EXPECT_EQ(t, ofVec3f(2, 3, 2));
}
