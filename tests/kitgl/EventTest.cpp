/*
 * Tests for event dispatch, followed by window-free checks of the mouse forwarder in ofBaseApp,
 * ofPixels and ofColor. Each Recorder appends to one shared string, so a test can compare the
 * whole order of calls with a single expected string. Meddler changes an event's listener list
 * while a notification is running.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "ofMain.h"

namespace {

struct Recorder {
  std::string* calls;
  std::string name;
  // The position is truncated to an int, so an x of 5 logs "app(5) ".
  void heard(ofMouseEventArgs& args) { *calls += name + "(" + std::to_string(int(args.x)) + ") "; }
  void other(ofMouseEventArgs&) { *calls += name + "-other "; }
};

// Only x is set; every other field keeps its default.
ofMouseEventArgs At(float x) {
  ofMouseEventArgs args;
  args.x = x;
  return args;
}

TEST(EventTest, ListenersRunByPriorityThenInTheOrderAdded) {
  std::string calls;
  Recorder late{&calls, "late"}, app{&calls, "app"}, early{&calls, "early"}, app2{&calls, "app2"};
  ofEvent<ofMouseEventArgs> event;
  ofAddListener(event, &late, &Recorder::heard, OF_EVENT_ORDER_AFTER_APP);
  ofAddListener(event, &app, &Recorder::heard, OF_EVENT_ORDER_APP);
  ofAddListener(event, &early, &Recorder::heard, OF_EVENT_ORDER_BEFORE_APP);
  ofAddListener(event, &app2, &Recorder::heard, OF_EVENT_ORDER_APP);
  // Adding the same object and method twice gives one call, which is why app(5) appears once
  // below.
  ofAddListener(event, &app, &Recorder::heard, OF_EVENT_ORDER_APP);  // already there
  ofAddListener(event, &app, &Recorder::other, OF_EVENT_ORDER_APP);  // another method counts apart
  ofMouseEventArgs args = At(5);
  ofNotifyEvent(event, args);
  // BEFORE_APP listeners run first, then APP listeners in the order they were added, then
  // AFTER_APP, even though late was added first.
  EXPECT_EQ(calls, "early(5) app(5) app2(5) app-other late(5) ");

  calls.clear();
  ofRemoveListener(event, &app, &Recorder::heard);
  ofRemoveListener(event, &late, &Recorder::other);  // never added: no effect
  ofNotifyEvent(event, args);
  EXPECT_EQ(calls, "early(5) app2(5) app-other late(5) ");
}

// Removes another listener or adds a new one while the event runs.
struct Meddler {
  ofEvent<ofMouseEventArgs>* event;
  Recorder* victim;
  Recorder* newcomer;
  void heard(ofMouseEventArgs&) {
    // Meddler is BEFORE_APP, so the victim is removed before its turn comes in this same run.
    if (victim) ofRemoveListener(*event, victim, &Recorder::heard);
    if (newcomer) ofAddListener(*event, newcomer, &Recorder::heard, OF_EVENT_ORDER_AFTER_APP);
  }
};

TEST(EventTest, ChangesDuringANotificationAreSafe) {
  std::string calls;
  ofEvent<ofMouseEventArgs> event;
  Recorder victim{&calls, "victim"}, newcomer{&calls, "newcomer"};
  Meddler meddler{&event, &victim, &newcomer};
  ofAddListener(event, &meddler, &Meddler::heard, OF_EVENT_ORDER_BEFORE_APP);
  ofAddListener(event, &victim, &Recorder::heard, OF_EVENT_ORDER_APP);
  ofMouseEventArgs args = At(1);
  ofNotifyEvent(event, args);
  // A removed listener is not called again, even later in the same run (its
  // object may be gone); one added is heard from the next run on.
  EXPECT_EQ(calls, "");
  ofNotifyEvent(event, args);
  // The victim is gone. The newcomer is heard once, even though Meddler adds it again on each run.
  EXPECT_EQ(calls, "newcomer(1) ");
}

TEST(EventTest, AppForwardersKeepTheLastMousePosition) {
  struct App : ofBaseApp {
    // Packs the three ints into one value: 12, 34 and 2 give 120000 + 340 + 2 = 120342.
    void mouseDragged(int x, int y, int button) override { seen = x * 10000 + y * 10 + button; }
    int seen = 0;
  } app;
  ofMouseEventArgs args;
  args.x = 12.7f;
  args.y = 34.2f;
  args.button = 2;
  // The args overload truncates 12.7 and 34.2 into mouseX and mouseY, then forwards the ints to
  // the override.
  static_cast<ofBaseApp&>(app).mouseDragged(args);
  EXPECT_EQ(app.mouseX, 12);
  EXPECT_EQ(app.mouseY, 34);
  EXPECT_EQ(app.seen, 120342);
}

TEST(PixelsTest, AllocationsAndCopies) {
  ofPixels pixels;
  EXPECT_FALSE(pixels.isAllocated());
  EXPECT_EQ(pixels.getPixels(), nullptr);
  for (int channels : {1, 3, 4}) {
    pixels.allocate(5, 2, channels);
    // Size counts bytes as width * height * channels, so 4 channels give 5 * 2 * 4 = 40.
    EXPECT_EQ(pixels.size(), 10u * channels);
    EXPECT_EQ(pixels.getNumChannels(), channels);
    EXPECT_EQ(pixels[pixels.size() - 1], 0);
  }
  // The last allocation in the loop had 4 channels.
  EXPECT_EQ(pixels.getImageType(), OF_IMAGE_COLOR_ALPHA);
  // Zero width, negative height, 2 channels and 0 channels each leave the pixels unallocated, even
  // though they were allocated before.
  for (const auto& bad : {std::array<int, 3>{0, 2, 3}, {5, -1, 3}, {5, 2, 2}, {5, 2, 0}}) {
    pixels.allocate(bad[0], bad[1], bad[2]);
    EXPECT_FALSE(pixels.isAllocated());
    EXPECT_EQ(pixels.getWidth(), 0);
  }
  const unsigned char grey[6] = {1, 2, 3, 4, 5, 6};
  pixels.setFromPixels(grey, 3, 2, OF_IMAGE_GRAYSCALE);
  // Pixel (1, 1) of a 3-wide grey image is at index 1 * 3 + 1 = 4, which holds 5.
  EXPECT_EQ(pixels[pixels.getPixelIndex(1, 1)], 5);
  // The copy has its own bytes, so filling it with 9 leaves the original at 1.
  ofPixels copy = pixels;
  copy.set(9);
  EXPECT_EQ(pixels[0], 1);
  EXPECT_EQ(copy[0], 9);
}

TEST(ColorTest, ComponentsAreClampedToTheByteRange) {
  // Components are clamped to 0..255 and fractions are truncated: 300 becomes 255, -5 becomes 0
  // and 12.9 becomes 12.
  EXPECT_EQ(ofColor(300, -5, 12.9f, 1000), ofColor(255, 0, 12, 255));
  // NaN becomes 0, and alpha is 255 when it is omitted.
  EXPECT_EQ(ofColor(std::nanf(""), 255, 255), ofColor(0, 255, 255, 255));
  // Two arguments mean grey and alpha.
  EXPECT_EQ(ofColor(100, 50), ofColor(100, 100, 100, 50));
}

}  // namespace
