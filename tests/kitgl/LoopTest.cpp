// The application loop runs until the process ends, so each run happens in a
// death-test child and reports what it saw through its exit status and
// standard error.
#include <X11/keysym.h>
#include <unistd.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "KitGL.h"
#include "TestSupport.h"

namespace {

class LoopTest : public kitgl::WindowTest {};

// An app that logs its handlers to standard error and runs `onUpdate(frame)`
// in each update (frame counts updates from 0); it gives up after 200.
class ProbeApp : public ofBaseApp {
 public:
  explicit ProbeApp(std::function<void(ProbeApp&, int)> onUpdate) : onUpdate(std::move(onUpdate)) {}

  void setup() override { log << "setup "; }
  void update() override {
    if (frame == 200) Finish(9);
    onUpdate(*this, frame++);
  }
  void draw() override {
    if (logDraws) log << "draw" << ofGetFrameNum() << " ";
  }
  void exit() override { std::fprintf(stderr, "%s| exit\n", log.str().c_str()); }
  ~ProbeApp() override { std::fprintf(stderr, "released\n"); }
  void keyPressed(int key) override { log << "pressed " << key << " "; }
  void keyReleased(int key) override { log << "released " << key << " "; }
  void mouseMoved(int x, int y) override { log << "moved " << x << "," << y << " "; }
  void mouseDragged(int x, int y, int button) override { log << "dragged " << x << "," << y << "," << button << " "; }
  void mousePressed(int x, int y, int button) override { log << "pressed " << x << "," << y << "," << button << " "; }
  void mouseReleased(int x, int y, int button) override { log << "released " << x << "," << y << "," << button << " "; }
  void windowResized(int w, int h) override { log << "resized " << w << "x" << h << " "; }

  [[noreturn]] void Finish(int status) { ofExit(status); }

  std::ostringstream log;
  bool logDraws = false;
  int frame = 0;

 private:
  std::function<void(ProbeApp&, int)> onUpdate;
};

void RunProbe(std::function<void(ProbeApp&, int)> onUpdate) { ofRunApp(new ProbeApp(std::move(onUpdate))); }

TEST_F(LoopTest, SetupOnceThenUpdateAndDrawAlternate) {
  EXPECT_EXIT(RunProbe([](ProbeApp& app, int frame) {
                app.logDraws = true;
                app.log << "update" << frame << " ";
                if (frame == 3) app.Finish(3);
              }),
              testing::ExitedWithCode(3), "^setup update0 draw0 update1 draw1 update2 draw2 update3 \\| exit\n");
}

TEST_F(LoopTest, RunAppStartsTheAppsMouseAtTheOrigin) {
  EXPECT_EXIT(
      {
        ProbeApp* app = new ProbeApp([](ProbeApp& app, int) {
          app.log << "mouse " << app.mouseX << "," << app.mouseY << " ";
          app.Finish(0);
        });
        app->mouseX = 12;
        app->mouseY = 34;
        ofRunApp(app);
      },
      testing::ExitedWithCode(0), "^setup mouse 0,0 \\| exit\n");
}

TEST_F(LoopTest, RunAppReseedsTheRandomGeneratorAndRestartsTheClock) {
  EXPECT_EXIT(
      {
        ofSeedRandom(5);
        std::vector<float> seeded(4);
        for (float& f : seeded) f = ofRandom(1.0f);
        ofSeedRandom(5);
        // The clock's start, as the system clock read it, must come after the
        // run began; a sleep keeps the run's beginning after the clock's first use.
        ofResetElapsedTimeCounter();
        ofSleepMillis(1);
        const unsigned long long runStart = ofGetSystemTimeMicros();
        RunProbe([seeded, runStart](ProbeApp& app, int) {
          bool same = true;
          for (float f : seeded) same = ofRandom(1.0f) == f && same;
          const unsigned long long elapsed = ofGetElapsedTimeMicros();
          const unsigned long long clockStart = ofGetSystemTimeMicros() - elapsed;
          app.log << (clockStart >= runStart ? "clock restarted" : "clock running on") << " "
                  << (same ? "seed kept" : "reseeded") << " ";
          app.Finish(0);
        });
      },
      testing::ExitedWithCode(0), "^setup clock restarted reseeded \\| exit\n");
}

TEST_F(LoopTest, WorkingDirectoryIsTheExecutablesFolder) {
  const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EXIT(RunProbe([](ProbeApp& app, int) {
                app.log << std::filesystem::current_path().string() << " ";
                app.Finish(0);
              }),
              testing::ExitedWithCode(0), testsupport::Literal("setup " + folder + " | exit"));
}

// The limiter on a clock of the test's own, which only the app's work and the
// limiter's waits move: each update's work takes `workMicros`, and a wait
// passes at most `waitStepMicros` of what it asks (a sleep cut short).
struct LimiterCase {
  const char* name;
  int rate;
  long long workMicros, waitStepMicros;
  const char* expected;  // the spacings between updates seen, then the rate estimate
};

void PrintTo(const LimiterCase& c, std::ostream* out) { *out << c.name; }

class FrameLimiterTest : public LoopTest, public testing::WithParamInterface<LimiterCase> {};

constexpr int kLimiterUpdates = 12;

TEST_P(FrameLimiterTest, SpacesUpdatesByThePeriodOnItsClock) {
  const LimiterCase c = GetParam();
  EXPECT_EXIT(
      {
        static long long now = 1000000;
        ofSetFrameClock([] { return now; }, [c](long long micros) { now += std::min(micros, c.waitStepMicros); });
        ofSetFrameRate(c.rate);
        std::vector<long long> times;
        RunProbe([&times, c](ProbeApp& app, int) {
          times.push_back(now);
          now += c.workMicros;
          if (times.size() < kLimiterUpdates) return;
          std::vector<long long> spacings;
          for (std::size_t i = 1; i < times.size(); ++i)
            if (std::find(spacings.begin(), spacings.end(), times[i] - times[i - 1]) == spacings.end())
              spacings.push_back(times[i] - times[i - 1]);
          app.log << "spacings";
          for (long long s : spacings) app.log << " " << s;
          app.log << " rate " << ofToString(ofGetFrameRate(), 2) << " ";
          app.Finish(0);
        });
      },
      testing::ExitedWithCode(0), testsupport::Literal(std::string("setup ") + c.expected + " | exit"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLimiterTest,
    testing::Values(
        // 1,000,000 / 30 = 33,333 us from one update's start to the next.
        LimiterCase{"ThePeriod", 30, 5000, 1000000, "spacings 33333 rate 30.00"},
        // Waits cut short are made up by further waits.
        LimiterCase{"WaitsCutShort", 30, 5000, 1000, "spacings 33333 rate 30.00"},
        // Work longer than the period is never waited after.
        LimiterCase{"WorkLongerThanThePeriod", 30, 40000, 1000000, "spacings 40000 rate 25.00"},
        // Without a limit nothing waits.
        LimiterCase{"NoLimit", 0, 5000, 1000000, "spacings 5000 rate 200.00"}),
    [](const testing::TestParamInfo<LimiterCase>& info) { return std::string(info.param.name); });

TEST_F(LoopTest, EscapeReachesTheAppThenEndsWithStatusZero) {
  EXPECT_EXIT(RunProbe([](ProbeApp&, int frame) {
                if (frame == 2) kitgl::SendKey(XK_Escape, true);
              }),
              testing::ExitedWithCode(0), "^setup pressed 27 \\| exit\n");
}

TEST_F(LoopTest, KeysArriveWithTheKitsCodes) {
  EXPECT_EXIT(RunProbe([](ProbeApp& app, int frame) {
                if (frame == 2) {
                  for (unsigned long key : {XK_Up, XK_Down, XK_Left, XK_Right, XK_a, XK_space, XK_1}) {
                    kitgl::SendKey(key, true);
                    kitgl::SendKey(key, false);
                  }
                }
                if (frame == 5) app.Finish(0);
              }),
              testing::ExitedWithCode(0),
              "^setup pressed 357 released 357 pressed 359 released 359 pressed 356 released 356 "
              "pressed 358 released 358 pressed 97 released 97 pressed 32 released 32 pressed 49 released 49 "
              "\\| exit\n");
}

// Hears the mouse after the app and reports what the app had seen by then.
struct LateListener {
  void mousePressed(ofMouseEventArgs& mouse) {
    app->log << "late " << mouse.x << "," << mouse.y << " app " << app->mouseX << "," << app->mouseY << " ";
  }
  ProbeApp* app = nullptr;
};

// The mouse tests move the X server's pointer: each runs in a window on a
// screen of its own, in a death-test child. `steps` runs one step per update,
// from the third on, so each step's events arrive before the next; the log
// must hold `expected`.
void RunMouseSteps(const std::vector<std::function<void()>>& steps, const std::string& expected) {
  XvfbServer x(400, 300);  // the pointer starts at (200, 150), outside the window
  ASSERT_TRUE(x.running());
  // A fresh child: forking a process that has run GL windows may hang it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DISPLAY", x.name().c_str(), 1);
        ofSetupOpenGL(kitgl::kWidth, kitgl::kHeight, OF_WINDOW);
        LateListener late;
        RunProbe([&late, &steps](ProbeApp& app, int frame) {
          if (frame == 0) {
            late.app = &app;
            ofAddListener(ofEvents().mousePressed, &late, &LateListener::mousePressed, OF_EVENT_ORDER_AFTER_APP);
          }
          const std::size_t step = frame - 2;
          if (frame >= 2 && step < steps.size()) steps[step]();
          if (frame >= 2 && step == steps.size() + 1) app.Finish(0);
        });
      },
      testing::ExitedWithCode(0), testing::HasSubstr(expected));
}

TEST(LoopMouseTest, MouseEventsCarryThePositionAndLaterListenersHearThemAfterTheApp) {
  RunMouseSteps({
                    [] { kitgl::MovePointer(30, 40); },
                    [] { kitgl::SendButton(30, 40, 1, true); },
                    [] { kitgl::MovePointer(35, 47); },
                    [] { kitgl::SendButton(35, 47, 1, false); },
                    [] { kitgl::MovePointer(36, 48); },
                    [] {
                      kitgl::SendButton(36, 48, 3, true);  // X's button 3 is the right one
                      kitgl::SendButton(36, 48, 3, false);
                    },
                },
                "setup moved 30,40 pressed 30,40,0 late 30,40 app 30,40 dragged 35,47,0 released 35,47,0 "
                "moved 36,48 pressed 36,48,2 late 36,48 app 36,48 released 36,48,2 | exit\n");
}

TEST(LoopMouseTest, APressAtTheOriginIsReportedThere) {
  // X delivers the motion to (0, 0) but GLFW drops it: the press must not
  // land where the pointer was before.
  RunMouseSteps({
                    [] { kitgl::MovePointer(120, 90); },
                    [] { kitgl::MovePointer(0, 0); },
                    [] { kitgl::SendButton(0, 0, 1, true); },
                    [] { kitgl::SendButton(0, 0, 1, false); },
                },
                "setup moved 120,90 pressed 0,0,0 late 0,0 app 0,0 released 0,0,0 | exit\n");
}

TEST_F(LoopTest, ClosingTheWindowEndsWithStatusZero) {
  EXPECT_EXIT(RunProbe([](ProbeApp&, int frame) {
                if (frame == 2) kitgl::SendCloseRequest();
              }),
              testing::ExitedWithCode(0), "^setup \\| exit\n");
}

TEST_F(LoopTest, CaughtSignalsEndThroughTheExitPathWithStatusZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(RunProbe([signal](ProbeApp& app, int frame) {
                  if (frame == 2) {
                    std::raise(signal);
                    app.log << "raised ";
                  }
                }),
                testing::ExitedWithCode(0), "^setup (raised )?\\| exit\n");
  }
}

TEST_F(LoopTest, AnAbortEndsKilledBySigabrtAfterItsReport) {
  // A failed assertion, std::terminate or a reader's fatal error: the crash is
  // not reported as success, and no exit handler runs on a broken state.
  const auto abortAt = [](ProbeApp&, int frame) {
    if (frame == 2) {
      std::fprintf(stderr, "fatal report\n");
      std::abort();
    }
  };
  EXPECT_EXIT(RunProbe(abortAt), testing::KilledBySignal(SIGABRT),
              testing::AllOf(testing::HasSubstr("fatal report"), testing::Not(testing::HasSubstr("exit")),
                             testing::Not(testing::HasSubstr("released"))));
  EXPECT_EXIT(RunProbe([](ProbeApp&, int frame) {
                if (frame == 2) assert(frame != 2);
              }),
              testing::KilledBySignal(SIGABRT), "Assertion `frame != 2' failed");
}

TEST_F(LoopTest, TheAppIsReleasedAfterTheExitEventWithItsContextCurrent) {
  // The app's GL objects are deleted while the window's context still exists.
  struct GLApp : ofBaseApp {
    ofFbo fbo;
    ofTexture texture;
    void setup() override {
      fbo.allocate(32, 32, GL_RGBA);
      texture.allocate(16, 16, GL_RGBA);
    }
    void update() override {
      if (++frame == 2) ofExit(0);
    }
    void exit() override { std::fprintf(stderr, "exit event\n"); }
    ~GLApp() override {
      std::fprintf(stderr, "released, context %s, objects %s\n", ofGLContextCurrent() ? "current" : "gone",
                   glIsTexture(fbo.getTextureReference().getTextureData().textureID) &&
                           glIsTexture(texture.getTextureData().textureID)
                       ? "alive"
                       : "gone");
    }
    int frame = 0;
  };
  EXPECT_EXIT(ofRunApp(new GLApp), testing::ExitedWithCode(0),
              "^exit event\nreleased, context current, objects alive\n$");
  // Whichever way the loop ends on its thread: Escape, closing, a signal.
  EXPECT_EXIT(RunProbe([](ProbeApp&, int frame) {
                if (frame == 2) kitgl::SendKey(XK_Escape, true);
              }),
              testing::ExitedWithCode(0), "\\| exit\nreleased\n$");
  EXPECT_EXIT(RunProbe([](ProbeApp&, int frame) {
                if (frame == 2) std::raise(SIGTERM);
              }),
              testing::ExitedWithCode(0), "\\| exit\nreleased\n$");
}

TEST_F(LoopTest, ExitListenersMayCallExitAgain) {
  struct Again {
    void onExit(ofEventArgs&) { ofExit(4); }
  };
  EXPECT_EXIT(
      {
        Again again;
        ofAddListener(ofEvents().exit, &again, &Again::onExit, OF_EVENT_ORDER_AFTER_APP);
        RunProbe([](ProbeApp& app, int frame) {
          if (frame == 1) app.Finish(0);
        });
      },
      testing::ExitedWithCode(4), "^setup \\| exit\n");
}

// The frame the window showed before this update: 'B' background, 'R' red, '?' other.
char Shown() {
  const ofPixels shown = kitgl::ReadWindow();
  if (!shown.isAllocated()) return '?';
  const ofColor c = kitgl::At(shown, shown.getWidth() / 2, shown.getHeight() / 2);
  if (c == ofColor(200, 200, 200)) return 'B';
  if (c == ofColor(255, 0, 0)) return 'R';
  return '?';
}

TEST_F(LoopTest, WithoutAutoClearTheThreeFramesAfterAResizeShowTheBackground) {
  struct RedApp : ofBaseApp {
    void setup() override { ofSetBackgroundAuto(false); }
    void update() override {
      if (frame > 0) shown += Shown();
      if (frame == 6) ofSetWindowShape(160, 120);
      if (frame == 16) {
        std::fprintf(stderr, "shown %s resized after frame %d\n", shown.c_str(), resizedIn);
        if (resizedIn < 3) ofExit(2);
        // Drawn frames: 0-2 cleared after the window's creation, then
        // the 3 after the resize event.
        std::string expected = "BBB" + std::string(resizedIn - 2, 'R') + "BBB";
        expected += std::string(16 - expected.size(), 'R');
        ofExit(shown == expected ? 0 : 1);
      }
      ++frame;
    }
    void draw() override {
      ofSetColor(255, 0, 0);
      ofRect(0, 0, ofGetWidth(), ofGetHeight());
    }
    void windowResized(int, int) override { resizedIn = frame - 1; }
    int frame = 0, resizedIn = -1;
    std::string shown;
  };
  EXPECT_EXIT(ofRunApp(new RedApp), testing::ExitedWithCode(0), "shown");
}

TEST_F(LoopTest, AutoClearShowsOnlyTheDrawing) {
  struct App : ofBaseApp {
    void update() override {
      if (frame > 0) shown += Shown();
      if (frame == 3) kitgl::SavePng(kitgl::ReadWindow(), "loop-window");
      if (++frame == 6) {
        std::fprintf(stderr, "shown %s\n", shown.c_str());
        ofExit(shown == "RRRRR" ? 0 : 1);
      }
    }
    void draw() override {
      ofSetColor(255, 0, 0);
      ofRect(0, 0, ofGetWidth(), ofGetHeight());
    }
    int frame = 0;
    std::string shown;
  };
  EXPECT_EXIT(ofRunApp(new App), testing::ExitedWithCode(0), "shown");
}

TEST_F(LoopTest, FullscreenCoversThePrimaryMonitorAndComesBack) {
  ASSERT_GT(ofGetScreenWidth(), kitgl::kWidth);
  ofSetFullscreen(true);
  EXPECT_EQ(ofGetWidth(), ofGetScreenWidth());
  EXPECT_EQ(ofGetHeight(), ofGetScreenHeight());
  glfwPollEvents();
  const ofPixels shown = kitgl::ReadWindow();
  EXPECT_EQ(shown.getWidth(), ofGetScreenWidth());
  EXPECT_EQ(shown.getHeight(), ofGetScreenHeight());
  ofSetFullscreen(false);
  glfwPollEvents();
  EXPECT_EQ(ofGetWidth(), kitgl::kWidth);
  EXPECT_EQ(ofGetHeight(), kitgl::kHeight);
  ofSetWindowShape(120, 90);
  EXPECT_EQ(ofGetWidth(), 120);
  EXPECT_EQ(ofGetHeight(), 90);
}

TEST(WindowWithoutDisplay, EndsWithAnErrorLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        ofSetupOpenGL(100, 100, OF_WINDOW);
      },
      testing::ExitedWithCode(1), "couldn't start GLFW");
}

}  // namespace
