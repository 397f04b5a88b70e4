// The whole installation in a process of its own, on a private X server, with
// the synthetic face as its camera: the face appears, calibrates, closes an
// eye, opens and closes its mouth, leaves and returns; keys and Escape come
// through the X server. The process writes what it saw to a report and saves
// screenshots; the test reads both once the process has ended.
#include "AppTestSupport.h"
#include "KitGL.h"
#include "SyntheticFace.h"
#include "SyntheticFaceSource.h"
#include "ofGLHeaders.h"
#include "ofMath.h"
#include "testApp.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

using facegen::Expression;

namespace {

const facegen::SyntheticFace& Face() {
  static const facegen::SyntheticFace face = facegen::SyntheticFace::Drawing();
  return face;
}


// Lines of "key value value ...", flushed as they are written.
class Report {
 public:
  explicit Report(const std::string& path) : out(path) {}
  void add(const std::string& key, std::initializer_list<double> values) {
    out << key;
    for (double v : values) out << ' ' << v;
    out << std::endl;
  }

 private:
  std::ofstream out;
};

// Everything read back from a report: every line of a key, in order.
using Observations = std::map<std::string, std::vector<std::vector<double>>>;

Observations ReadReport(const std::string& path) {
  Observations seen;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    std::vector<double> values;
    for (double v; fields >> v;) values.push_back(v);
    seen[key].push_back(values);
  }
  return seen;
}

// One letter while it is watched, and what it did.
struct Track {
  std::weak_ptr<kvBox2dCircle> letter;  // expired once its manager dropped it
  ofVec2f first, last;
  float lastRadius = 0, maxBottom = 0;
  float lastFall = 0;  // how far it moved down in the last step seen
  int lastContacts = 0, lastAge = 0;
};

// Brings the tracks of a letter list up to date: calls gone(track) for each
// letter the list dropped since the last call and starts a track for each new
// one. Answers the number of new letters.
template <class Gone>
int Watch(const std::vector<ofPtr<kvBox2dCircle>>& letters, std::vector<Track>& tracks, Gone gone) {
  for (auto it = tracks.begin(); it != tracks.end();)
    if (it->letter.expired()) {
      gone(*it);
      it = tracks.erase(it);
    } else {
      ++it;
    }
  int born = 0;
  for (const auto& l : letters) {
    auto t = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.letter.lock() == l; });
    if (t == tracks.end()) {
      tracks.push_back(Track());
      t = tracks.end() - 1;
      t->letter = l;
      t->first = l->getPosition();
      born++;
    }
    t->lastFall = l->getPosition().y - t->last.y;
    t->last = l->getPosition();
    t->lastRadius = l->getRadius();
    t->maxBottom = std::max(t->maxBottom, t->last.y + t->lastRadius);
    t->lastContacts = l->contacts;
    t->lastAge = l->ageMillis;
  }
  return born;
}

// The scenario, driven from the update and draw events after the
// application's own handlers, so it sees what each update left.
class Scenario {
 public:
  enum Phase { NO_FACE, FACE, CALIBRATING, EYE_CLOSED, LETTERS_FALL, MOUTH_OPEN, MOUTH_CLOSED, FACE_GONE, FACE_BACK,
               KEYS, END };

  Scenario(testApp* app, std::shared_ptr<facegen::SyntheticFaceSource> source)
      : app(app), source(std::move(source)), report(testTreePath("app-e2e-report.txt")) {}

  void update(ofEventArgs&) {
    awaitFit();
    updates++;
    phaseUpdates++;
    const int W = ofGetWidth(), H = ofGetHeight();
    watchEyeLetters(H);
    watchSprites();
    watchNostrilLetters();
    kvLetterDrawer& drawer = app->letterDrawer;

    switch (phase) {
      case NO_FACE:
        if (phaseUpdates == 15) shoot("e2e-no-face");
        if (phaseUpdates == 20) {
          report.add("no_face", {double(app->tracker->getFound()), double(app->faceFound), double(app->foundFrames)});
          next(FACE, 400);
          source->face = true;
        }
        break;
      case FACE:
        if (app->faceFound) sawFace = true;
        if (!app->calibrationStarted && app->foundFrames == 30) shoot("e2e-before-calibration");
        if (app->calibrationStarted) {
          report.add("calibration_start", {double(app->foundFrames), double(previousFoundFrames),
                                           double(app->analyzers[0].calibCount), double(sawFace)});
          shoot("e2e-calibration-start");
          next(CALIBRATING, 200);
        }
        previousFoundFrames = app->foundFrames;
        break;
      case CALIBRATING:
        if (calibratedAt < 0 && app->analyzers[0].calibrated && app->analyzers[1].calibrated &&
            app->analyzers[2].calibrated)
          calibratedAt = phaseUpdates;
        if (calibratedAt >= 0 && phaseUpdates == calibratedAt + 10) {
          report.add("calibrated", {double(calibratedAt), app->analyzers[0].score, app->analyzers[1].score,
                                    app->analyzers[2].mouthOpen});
          meterShot = true;
          shoot("e2e-calibrated");
          next(EYE_CLOSED, 300);
          source->expr.leftEye = 0;
        }
        break;
      case EYE_CLOSED:
        maxSmoothEye0 = std::max(maxSmoothEye0, drawer.smoothEye0);
        if (eyeLettersBorn >= 3) {
          report.add("eye_closed", {double(eyeLettersBorn), maxSmoothEye0, double(phaseUpdates)});
          next(LETTERS_FALL, 600);
          source->expr.leftEye = 1;
        }
        break;
      case LETTERS_FALL:
        if (!lettersShot)
          for (const auto& l : app->letterDrawer.eyeBoxes.circles)
            if (l->getPosition().y > 700 && l->getPosition().y < H - 100) {
              lettersShot = true;
              shoot("e2e-letters");
              break;
            }
        if (app->letterDrawer.eyeBoxes.circles.empty()) {
          next(MOUTH_OPEN, 400);
        }
        break;
      case MOUTH_OPEN:
        // Opened in steps, as a mouth does, for the tracker to follow.
        source->expr.mouth = std::min(1.0, 0.25 * (1 + phaseUpdates / 8));
        maxSmoothMouth = std::max(maxSmoothMouth, drawer.smoothMouth);
        maxMouthOpen = std::max(maxMouthOpen, app->analyzers[2].mouthOpen);
        if (firstOpenState == 0 && drawer.mouthState == kvLetterDrawer::MOUTH_OPEN)
          firstOpenState = ofGetElapsedTimeMillis();
        if (spritesBorn >= 6 && phaseUpdates >= 60) {
          report.add("mouth_open", {double(spritesBorn), maxSmoothMouth, maxMouthOpen, double(phaseUpdates)});
          next(MOUTH_CLOSED, 600);
          mouthClosedAt = ofGetElapsedTimeMillis();
        }
        break;
      case MOUTH_CLOSED: {
        source->expr.mouth = std::max(0.0, 1 - 0.25 * (1 + phaseUpdates / 8));
        int frozen = 0;
        for (const auto& s : drawer.textures.sprites) frozen += s->frozen;
        if (!spritesShot && frozen >= 3) {
          spritesShot = true;
          shoot("e2e-sprites");
        }
        if (closedStateAt == 0 && drawer.mouthState == kvLetterDrawer::MOUTH_CLOSED) {
          closedStateAt = ofGetElapsedTimeMillis();
          report.add("mouth_closed_state", {double(firstOpenState), double(drawer.lastMouthOpenMillis),
                                            double(closedStateAt), double(mouthClosedAt)});
        }
        if (closedStateAt > 0 && !nostrilResting) findRestingNostrilLetter();
        if (nostrilResting && !nostrilShot) {
          nostrilShot = true;
          shoot("e2e-nostrils");
          next(FACE_GONE, 300);
          source->face = false;
        }
        break;
      }
      case FACE_GONE:
        if (lostAt < 0 && !app->tracker->getFound() && !app->faceFound) lostAt = phaseUpdates;
        if (lostAt >= 0 && phaseUpdates == lostAt + 10) {
          report.add("face_gone", {double(app->foundFrames), drawer.smoothEye0, drawer.smoothEye1, drawer.smoothMouth,
                                   drawer.rawEye0, double(app->calibrationStarted)});
          shoot("e2e-face-gone");
          next(FACE_BACK, 400);
          source->face = true;
        }
        break;
      case FACE_BACK:
        if (app->foundFrames >= 40) {
          report.add("face_back", {double(app->calibrationStarted), double(app->analyzers[0].calibCount),
                                   double(app->analyzers[1].calibCount), double(app->analyzers[2].calibCount)});
          shoot("e2e-face-back");
          next(KEYS, 300);
        }
        break;
      case KEYS:
        keys();
        break;
      case END:
        break;
    }
    if (phase != END && phaseUpdates > timeout) {
      report.add("timeout", {double(phase)});
      phase = END;
      kitgl::SendKey(XK_Escape, true);
    }
    (void)W;
  }

  // A frame no screenshot is taken of is drawn into a scissor box of one
  // pixel: every draw call still runs (letters grow by draws), but the
  // software rasteriser, most of a frame's cost at the screen's size, fills
  // next to nothing. The app clears the whole window in its draw, so a
  // screenshot shows that frame alone.
  void drawUnlessShot(ofEventArgs&) {
    if (!shot.empty()) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kUnshotBox, kUnshotBox);
  }
  static constexpr GLsizei kUnshotBox = 1;

  void draw(ofEventArgs&) {
    glDisable(GL_SCISSOR_TEST);
    if (shot.empty()) return;
    kitgl::SavePng(kitgl::ReadBack(), shot);
    // What was drawn where, for the pixel checks.
    for (const auto& l : app->letterDrawer.eyeBoxes.circles)
      report.add(shot + ":eye_letter", {l->getPosition().x, l->getPosition().y,
                                        l->getRadius() / kvBox2dCircle::growthPerDraw(0)});
    for (const auto& l : app->letterDrawer.nostrilBoxes.circles)
      report.add(shot + ":nostril_letter", {l->getPosition().x, l->getPosition().y,
                                            l->getRadius() / kvBox2dCircle::growthPerDraw(2)});
    for (const auto& s : app->letterDrawer.textures.sprites)
      report.add(shot + ":sprite", {s->pos.x, s->pos.y, s->drawSize, double(s->frozen)});
    for (int i = 0; i < 2; i++) {
      const kvFacePartsAnalyzer& a = app->analyzers[i];
      report.add(shot + ":meter", {double(i), a.dft.spreadScore, a.dft.energyScore, a.closure, a.matchScore});
    }
    report.add(shot + ":camera", {app->camViewPos.x, app->camViewPos.y, double(app->faceFound),
                                  double(app->tracker->getFound()), double(app->calibrationStarted)});
    shot.clear();
  }

 private:
  void next(Phase p, int limit) {
    report.add("phase", {double(p), double(updates)});
    phase = p;
    phaseUpdates = 0;
    timeout = limit;
  }
  void shoot(const std::string& name) { shot = name; }

  // The worker fits at its own pace, the updates run at the machine's: after
  // a hand-over, wait for a fit that began after it, so that every update
  // reads a fit one frame old, however loaded the machine is. A worker that
  // stops publishing costs one bounded wait, then the scenario runs unsynced.
  void awaitFit() {
    if (!app->camera->isFrameNew() || !fitsFlowing) return;
    const long long handedOver = app->tracker->getFitsPublished();
    for (int poll = 0; app->tracker->getFitsPublished() < handedOver + kFitsAfterHandover; poll++) {
      if (poll == kMaxFitPolls) {
        fitsFlowing = false;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static constexpr int kFitsAfterHandover = 2, kMaxFitPolls = 20000;
  bool fitsFlowing = true;

  void keys() {
    auto press = [](unsigned long key) {
      kitgl::SendKey(key, true);
      kitgl::SendKey(key, false);
    };
    // One key per update: the first Up prints 1, then Down three times and Up prints -1.
    const unsigned long arrows[] = {XK_Up, XK_Down, XK_Down, XK_Down, XK_Up};
    if (phaseUpdates <= 5) press(arrows[phaseUpdates - 1]);
    if (phaseUpdates == 8) press(XK_space);
    if (phaseUpdates > 8 && spaceSeenAt < 0 && !app->analyzers[0].calibrated) {
      spaceSeenAt = phaseUpdates;
      report.add("space", {double(app->analyzers[0].calibCount), double(app->analyzers[1].calibCount),
                           double(app->analyzers[2].calibCount), double(app->calibrationStarted)});
    }
    if (spaceSeenAt >= 0 && recalibratedAt < 0 && app->analyzers[0].calibrated) {
      recalibratedAt = phaseUpdates;
      report.add("recalibrated", {double(recalibratedAt - spaceSeenAt)});
      ofNotifyMousePressed(700, 200, 0);
      ofNotifyMouseDragged(760, 260, 0);
      ofNotifyMouseReleased(760, 260, 0);
    }
    if (recalibratedAt >= 0 && phaseUpdates == recalibratedAt + 1) {
      report.add("dragged", {app->camViewPos.x, app->camViewPos.y, app->letterDrawer.origin.x,
                             app->letterDrawer.origin.y});
      phase = END;
      kitgl::SendKey(XK_Escape, true);
    }
  }

  // Eye letters: when each one goes, where it was and what it had touched.
  void watchEyeLetters(int H) {
    eyeLettersBorn += Watch(app->letterDrawer.eyeBoxes.circles, eyeLetters, [&](const Track& t) {
      report.add("eye_letter_gone", {t.first.x, t.first.y, t.last.x, t.last.y, t.lastRadius, t.maxBottom,
                                     double(t.lastContacts), double(t.lastAge), double(H), t.lastFall});
    });
  }

  // Nostril letters: where and when each starts.
  void watchNostrilLetters() {
    const ofVec2f origin = app->letterDrawer.origin;
    auto lip = [&](int i) { return app->tracker->getImagePoint(i) + origin; };
    // New tracks come last.
    const int born = Watch(app->letterDrawer.nostrilBoxes.circles, nostrilLetters, [](const Track&) {});
    for (auto t = nostrilLetters.end() - born; t != nostrilLetters.end(); ++t)
      report.add("nostril_letter_born", {t->first.x, t->first.y, lip(32).x, lip(32).y, lip(34).x, lip(34).y,
                                         double(t->letter.lock()->birthMillis)});
  }

  // A nostril letter born since the mouth state turned closed, come to rest
  // on the upper-lip edge between the mouth corners.
  void findRestingNostrilLetter() {
    const ofVec2f origin = app->letterDrawer.origin;
    auto lip = [&](int i) { return app->tracker->getImagePoint(i) + origin; };
    if (!app->tracker->getFound()) return;
    const ofVec2f a = lip(48), b = lip(54);
    float top = 1e9f, bottom = -1e9f;
    for (int i : {48, 49, 50, 53, 54}) top = std::min(top, lip(i).y), bottom = std::max(bottom, lip(i).y);
    for (const auto& l : app->letterDrawer.nostrilBoxes.circles) {
      const ofVec2f p = l->getPosition();
      const float r = l->getRadius();
      auto before = restPositions.find(l.get());
      const bool still = before != restPositions.end() && p.distance(before->second) < 0.2f;
      if (still && l->birthMillis >= closedStateAt && p.x > a.x && p.x < b.x && p.y + r > top - 3 && p.y + r < bottom + 3) {
        nostrilResting = true;
        report.add("nostril_letter_rests", {p.x, p.y, r, top, bottom, a.x, b.x});
        break;
      }
    }
    restPositions.clear();
    for (const auto& l : app->letterDrawer.nostrilBoxes.circles) restPositions[l.get()] = l->getPosition();
  }

  // Sprites: their targets in launch order, and how far each still had to go
  // when first seen and when it stopped.
  void watchSprites() {
    for (auto it = sprites.begin(); it != sprites.end();)
      it = it->sprite.expired() ? sprites.erase(it) : it + 1;
    for (const auto& s : app->letterDrawer.textures.sprites) {
      const ofVec2f pos(s->pos.x, s->pos.y), target(s->target.x, s->target.y);
      auto it = std::find_if(sprites.begin(), sprites.end(), [&](const Flight& f) { return f.sprite.lock() == s; });
      if (it == sprites.end()) {
        sprites.push_back({s, pos.distance(target), false});
        spritesBorn++;
        report.add("sprite_born", {pos.x, pos.y, target.x, target.y, s->target.z});
      } else if (s->frozen && !it->frozen) {
        it->frozen = true;
        report.add("sprite_frozen", {it->firstDistance, pos.distance(target), s->pos.z});
      }
    }
  }

  struct Flight {
    std::weak_ptr<kvTexture> sprite;
    float firstDistance;
    bool frozen;
  };

  testApp* app;
  std::shared_ptr<facegen::SyntheticFaceSource> source;
  Report report;
  Phase phase = NO_FACE;
  int updates = 0, phaseUpdates = 0, timeout = 200;
  std::string shot;
  bool sawFace = false, meterShot = false, lettersShot = false, spritesShot = false, nostrilShot = false;
  bool nostrilResting = false;
  int previousFoundFrames = 0, calibratedAt = -1, lostAt = -1, spaceSeenAt = -1, recalibratedAt = -1;
  float maxSmoothEye0 = 0, maxSmoothMouth = 0;
  double maxMouthOpen = 0;
  unsigned long long firstOpenState = 0, mouthClosedAt = 0, closedStateAt = 0;
  std::vector<Track> eyeLetters, nostrilLetters;
  std::map<const kvBox2dCircle*, ofVec2f> restPositions;
  std::vector<Flight> sprites;
  int eyeLettersBorn = 0, spritesBorn = 0;
};

// The installation's application, saying when the kit releases it.
struct ReleasedApp : testApp {
  ~ReleasedApp() override { std::cerr << "application released" << std::endl; }
};

// Ends the run in its third draw: with SIGTERM, or with a failed assertion.
struct Ender {
  bool abort;
  int frames = 0;
  void draw(ofEventArgs&) {
    if (++frames < 3) return;
    if (abort) {
      assert(frames < 3);
    } else if (frames == 3) {
      kill(getpid(), SIGTERM);
    }
  }
};

// The installation's clock, moved on by one frame period at the start of each
// update: letters, sprites and the mouth's states age by updates, as the
// scenario counts them, however fast the machine draws. The frame limiter
// reads it too, so no update waits for the wall clock.
struct FrameTime {
  static constexpr unsigned long long kRate = 30;  // the installation's frames per second
  static constexpr unsigned long long kPeriodMicros = 1000000 / kRate;
  unsigned long long micros = 0;
  void update(ofEventArgs&) { micros += kPeriodMicros; }
};

constexpr std::mt19937::result_type kRandomSeed = 3;

[[noreturn]] void runInstallation(const char* display) {
  setenv("DISPLAY", display, 1);
  auto source = std::make_shared<facegen::SyntheticFaceSource>();
  ofSetDefaultVideoFrameSource(source);
  // Everything the process prints, for the test to read.
  const int output = open(testTreePath("app-e2e-output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(output, 1);
  dup2(output, 2);
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  testApp* app = new testApp();
  Scenario* scenario = new Scenario(app, source);
  FrameTime* time = new FrameTime;
  ofSetElapsedTimeSource([time] { return time->micros; });
  ofSetFrameClock([time] { return static_cast<long long>(time->micros); },
                  [time](long long micros) { time->micros += static_cast<unsigned long long>(micros); });
  // ofRunApp seeds the generator from the time of day, so each run drew other
  // letter sizes, speeds and spawns, and some draws never let a letter land or
  // come to rest in time. A fixed sequence gives every run the same draws.
  std::mt19937 random(kRandomSeed);
  ofSetRandomSource([random]() mutable { return random() / (double(std::mt19937::max()) + 1); });
  ofAddListener(ofEvents().update, time, &FrameTime::update, OF_EVENT_ORDER_BEFORE_APP);
  ofAddListener(ofEvents().update, scenario, &Scenario::update, OF_EVENT_ORDER_AFTER_APP);
  ofAddListener(ofEvents().draw, scenario, &Scenario::drawUnlessShot, OF_EVENT_ORDER_BEFORE_APP);
  ofAddListener(ofEvents().draw, scenario, &Scenario::draw, OF_EVENT_ORDER_AFTER_APP);
  ofRunApp(app);
  std::abort();  // ofRunApp does not return
}

// Pixel (x, y) of a screenshot as RGBA.
cv::Vec4i At(const cv::Mat& shot, int x, int y) {
  const cv::Vec4b p = shot.at<cv::Vec4b>(y, x);  // BGRA
  return cv::Vec4i(p[2], p[1], p[0], p[3]);
}

bool Near(const cv::Vec4i& a, const cv::Vec4i& b, int tolerance) {
  for (int k = 0; k < 4; k++)
    if (std::abs(a[k] - b[k]) > tolerance) return false;
  return true;
}

// The share of a grid of camera pixels that show `camera` (RGB) tinted by
// `tint`, at the camera view's place.
double CameraShown(const cv::Mat& shot, const cv::Mat& camera, int tint, ofVec2f at = ofVec2f(640, 100)) {
  int same = 0, all = 0;
  for (int y = 12; y < 480; y += 24)
    for (int x = 12; x < 640; x += 24, all++) {
      const cv::Vec3b c = camera.at<cv::Vec3b>(y, x);
      const cv::Vec4i expected(c[0] * tint / 255, c[1] * tint / 255, c[2] * tint / 255, 255);
      same += Near(At(shot, int(at.x) + x, int(at.y) + y), expected, 2);
    }
  return double(same) / all;
}

// Pixels in the square of half-side `half` around (x, y) that are white and
// nearly opaque: the letter images' ink.
int Ink(const cv::Mat& shot, float x, float y, float half) {
  int ink = 0;
  for (int v = std::max(0, int(y - half)); v < std::min(shot.rows, int(y + half)); v++)
    for (int u = std::max(0, int(x - half)); u < std::min(shot.cols, int(x + half)); u++) {
      const cv::Vec4i p = At(shot, u, v);
      ink += p[0] > 230 && p[1] > 230 && p[2] > 230 && p[3] > 200;
    }
  return ink;
}

// Pixels in the square of half-side `half` around (x, y) that are clearly
// brighter than the camera image (RGB, drawn untinted at (640, 100)) there.
int Brighter(const cv::Mat& shot, const cv::Mat& camera, float x, float y, float half) {
  int brighter = 0;
  for (int v = int(y - half); v < int(y + half); v++)
    for (int u = int(x - half); u < int(x + half); u++) {
      const cv::Vec4i p = At(shot, u, v);
      const cv::Vec3b c = camera.at<cv::Vec3b>(v - 100, u - 640);
      brighter += p[0] + p[1] + p[2] - (c[0] + c[1] + c[2]) >= 60;
    }
  return brighter;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// What a finished run left behind.
struct Recorded {
  Observations seen;
  std::string output;  // standard output and error

  // The last line of a key, or none.
  const std::vector<double>& one(const std::string& key) const {
    static const std::vector<double> none;
    auto it = seen.find(key);
    return it == seen.end() ? none : it->second.back();
  }
  const std::vector<std::vector<double>>& all(const std::string& key) const {
    static const std::vector<std::vector<double>> none;
    auto it = seen.find(key);
    return it == seen.end() ? none : it->second;
  }
};

cv::Mat Shot(const std::string& name) {
  cv::Mat shot = cv::imread(screenshotPath(name), cv::IMREAD_UNCHANGED);
  if (shot.empty()) {
    ADD_FAILURE() << "no screenshot " << name;
    return cv::Mat(1200, 1920, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  }
  EXPECT_EQ(shot.type(), CV_8UC4) << name;
  EXPECT_EQ(shot.size(), cv::Size(1920, 1200)) << name;
  return shot;
}

void CheckEveryStepWasReached(const Recorded& run) {
  EXPECT_TRUE(run.all("timeout").empty()) << "stuck in phase " << (run.all("timeout").empty() ? -1 : run.one("timeout")[0]);
  for (const char* key : {"no_face", "calibration_start", "calibrated", "eye_closed", "mouth_open",
                          "mouth_closed_state", "nostril_letter_rests", "face_gone", "face_back", "space",
                          "recalibrated", "dragged"})
    EXPECT_FALSE(run.all(key).empty()) << key;
}

void CheckPrintedLines(const Recorded& run) {
  EXPECT_NE(run.output.find("0: Synthetic Face\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("sentence/i-see-you\n7\nsentence/i-see-you/"), std::string::npos) << run.output;
  EXPECT_EQ(Count(run.output, "[ error ] ofGraphics: ofSetupScreenOrtho() with orientation and vflip is deprecated,\n"), 1);
  EXPECT_EQ(
      Count(run.output,
            "[ error ] ofGraphics: set them with ofSetOrientation() before calling ofSetupScreenPerspective()\n"),
      1);
  // After the device list, the only number lines are the Up key's: 1, then
  // (after Down three times) -1.
  std::istringstream lines(run.output.substr(run.output.find("0: Synthetic Face")));
  std::vector<std::string> numbers;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find_first_not_of("-0123456789") == std::string::npos) numbers.push_back(line);
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "-1"}));
}

void CheckNoFaceAtTheStart(const Recorded& run) {
  ASSERT_EQ(run.one("no_face").size(), 3u);
  EXPECT_EQ(run.one("no_face"), (std::vector<double>{0, 0, 0}));  // tracker, faceFound, foundFrames

  const cv::Mat shot = Shot("e2e-no-face");
  EXPECT_GT(CameraShown(shot, Face().Background(), 100), 0.85) << "the camera image, grey";
  for (const auto& p : {cv::Point(5, 5), cv::Point(1915, 5), cv::Point(1300, 300), cv::Point(5, 1195)})
    EXPECT_EQ(At(shot, p.x, p.y), cv::Vec4i(0, 0, 0, 51)) << "the veil at " << p;
  EXPECT_EQ(At(shot, 600, 520), cv::Vec4i(0, 0, 0, 51)) << "no debug panel yet";
  // The banner runs down to the right from (320, 200), at 40 degrees.
  EXPECT_GT(Ink(shot, 450, 300, 120), 500) << "NO FACE!!!!";
  EXPECT_GT(Ink(shot, 1350, 1000, 120), 200) << "NO FACE!!!!";
}

void CheckCalibrationStartsInThe31stUpdateWithTheFace(const Recorded& run) {
  ASSERT_EQ(run.one("calibration_start").size(), 4u);
  const std::vector<double>& start = run.one("calibration_start");
  EXPECT_EQ(start[0], 31) << "foundFrames in the update that started it";
  EXPECT_EQ(start[1], 30) << "foundFrames in the update before";
  EXPECT_EQ(start[2], 0) << "calibration restarted";
  EXPECT_EQ(start[3], 1) << "the face was found";
  ASSERT_FALSE(run.one("calibrated").empty());
  EXPECT_GE(run.one("calibrated")[0], 10) << "ten analysed frames";
  EXPECT_LE(run.one("calibrated")[0], 15);

  const cv::Mat before = Shot("e2e-before-calibration"), started = Shot("e2e-calibration-start");
  const cv::Mat face = Face().Render(facegen::FrontalPose(), Expression());
  EXPECT_GT(CameraShown(before, face, 255), 0.95) << "the camera image in full colour";
  EXPECT_EQ(At(before, 600, 520), cv::Vec4i(0, 0, 0, 0)) << "no debug panel, and no veil with the face";
  // The translucent red panel, 450 x 450 at (160, 80) on a 1920-wide screen.
  for (const auto& p : {cv::Point(260, 110), cv::Point(600, 520), cv::Point(450, 440)}) {  // between the columns
    const cv::Vec4i red = At(started, p.x, p.y);
    EXPECT_GT(red[0], 120) << p;
    EXPECT_LT(red[1], 10) << p;
    EXPECT_LT(red[2], 10) << p;
    EXPECT_GT(red[3], 150) << p;
  }
  EXPECT_EQ(At(started, 612, 300), cv::Vec4i(0, 0, 0, 0)) << "right of the panel";
  EXPECT_EQ(At(started, 300, 532), cv::Vec4i(0, 0, 0, 0)) << "below the panel";
}

void CheckMeterPanel(const Recorded& run) {
  const cv::Mat shot = Shot("e2e-calibrated");
  // The black panel, 400 x 200 at (1470, 950), away from its bars.
  const cv::Vec4i panel = At(shot, 1480, 1140);
  EXPECT_EQ(cv::Vec3i(panel[0], panel[1], panel[2]), cv::Vec3i(0, 0, 0));
  EXPECT_GE(panel[3], 199);
  const auto& meters = run.all("e2e-calibrated:meter");
  ASSERT_EQ(meters.size(), 2u);
  const cv::Vec4i colours[] = {{0, 255, 0, 255}, {0, 255, 255, 255}, {0, 0, 255, 255}, {255, 0, 255, 255}};
  int bars = 0;
  for (const auto& m : meters) {
    const int analyzer = int(m[0]);
    const double widths[] = {m[1], m[2], m[3], 2 * m[4]};
    for (int k = 0; k < 4; k++) {
      const double w = widths[k];
      if (!(std::abs(w) >= 4) || std::abs(w) > 1000) continue;
      bars++;
      const int y = 950 + 20 + 100 * analyzer + 10 * k + 5, sign = w > 0 ? 1 : -1;
      SCOPED_TRACE(testing::Message() << "analyzer " << analyzer << " bar " << k << " width " << w);
      EXPECT_TRUE(Near(At(shot, 1670 + sign * 2, y), colours[k], 1));
      EXPECT_TRUE(Near(At(shot, int(1670 + w - sign * 2), y), colours[k], 1));
      EXPECT_FALSE(Near(At(shot, int(1670 + w + sign * 3), y), colours[k], 40));
    }
  }
  EXPECT_GE(bars, 4) << "enough bars to look at";
}

void CheckEyeLetters(const Recorded& run) {
  ASSERT_EQ(run.one("eye_closed").size(), 3u);
  EXPECT_GT(run.one("eye_closed")[1], 10) << "the smoothed eye score";
  // Letters push each other about and bounce, so not every one lies on the
  // ground when it goes; but each goes by one of the removal rules, and some
  // fell to the ground (seen within a step of touching it) and went by their
  // contacts.
  const auto& gone = run.all("eye_letter_gone");
  ASSERT_GE(gone.size(), 3u);
  int landed = 0;
  for (const auto& g : gone) {
    const double H = g[8];
    SCOPED_TRACE(testing::Message() << "letter born at " << g[0] << ", " << g[1]);
    EXPECT_GT(g[0], 640) << "born over the face";
    EXPECT_LT(g[0], 1280);
    EXPECT_LT(g[1], 580);
    const bool onScreen = g[2] > -100 && g[2] < 1920 && g[3] > -100 && g[3] < H;
    EXPECT_TRUE(g[6] >= 4 || !onScreen || g[7] > 15000) << "gone by a removal rule";
    // A letter seen last a step above the ground touched it in the step after.
    const double reach = g[5] + std::max(g[9], 0.0);
    landed += reach >= H - 10 && g[6] >= 4 && onScreen && g[7] <= 15000;
  }
  EXPECT_GE(landed, 1) << "a letter that landed on the ground and went by its contacts";

  const cv::Mat shot = Shot("e2e-letters");
  int falling = 0;
  for (const auto& l : run.all("e2e-letters:eye_letter")) {
    if (l[1] < 620) continue;  // over the camera image
    falling++;
    EXPECT_GT(Ink(shot, l[0], l[1], l[2]), 10) << "a letter at " << l[0] << ", " << l[1];
  }
  EXPECT_GE(falling, 1);
}

void CheckSprites(const Recorded& run) {
  ASSERT_EQ(run.one("mouth_open").size(), 4u);  // sprites, smoothed and measured opening, updates
  EXPECT_GT(run.one("mouth_open")[2], 60) << "the mouth opening measured";
  const auto& born = run.all("sprite_born");
  ASSERT_GE(born.size(), 6u);
  for (std::size_t k = 0; k < std::min<std::size_t>(born.size(), 18); k++) {
    // The circle of 18 slots around the middle of the screen, radius 480, from the right clockwise.
    const double angle = 2 * M_PI * double(k) / 18;
    EXPECT_NEAR(born[k][2], 960 + 480 * std::cos(angle), 0.01) << "sprite " << k;
    EXPECT_NEAR(born[k][3], 600 + 480 * std::sin(angle), 0.01) << "sprite " << k;
    EXPECT_EQ(born[k][4], 100);
    EXPECT_GT(born[k][0], 640) << "from the mouth";
    EXPECT_LT(born[k][0], 1280) << "from the mouth";
  }
  const auto& frozen = run.all("sprite_frozen");
  ASSERT_GE(frozen.size(), 3u);
  for (const auto& f : frozen) {
    EXPECT_LT(f[1], 0.5 * f[0]) << "flew toward its slot";
    EXPECT_GT(f[2], 100) << "stopped past depth 100";
  }

  const cv::Mat shot = Shot("e2e-sprites");
  int drawn = 0;
  for (const auto& s : run.all("e2e-sprites:sprite"))
    if (s[3] == 1) {
      drawn++;
      EXPECT_GT(Ink(shot, s[0], s[1], s[2] / 2), 20) << "a sprite at " << s[0] << ", " << s[1];
    }
  EXPECT_GE(drawn, 3);
}

void CheckNostrilLetters(const Recorded& run) {
  const std::vector<double>& state = run.one("mouth_closed_state");  // first open, last open, closed, told to close
  ASSERT_EQ(state.size(), 4u);
  EXPECT_GE(state[2] - state[1], 3000);
  EXPECT_LT(state[2] - state[1], 3200);
  int after = 0;
  for (const auto& b : run.all("nostril_letter_born")) {
    const double birth = b[6];
    EXPECT_FALSE(birth >= state[0] && birth < state[1] + 3000) << "a nostril letter born at " << birth;
    after += birth >= state[2];
    const ofVec2f at(b[0], b[1]);
    EXPECT_LT(std::min(at.distance(ofVec2f(b[2], b[3])), at.distance(ofVec2f(b[4], b[5]))), 6) << "from a nostril";
  }
  EXPECT_GT(after, 0);

  const std::vector<double>& rest = run.one("nostril_letter_rests");  // x, y, r, lip top, lip bottom, corners
  ASSERT_EQ(rest.size(), 7u);
  const cv::Mat shot = Shot("e2e-nostrils");
  EXPECT_GT(Brighter(shot, Face().Render(facegen::FrontalPose(), Expression()), rest[0], rest[1], rest[2] + 2), 0)
      << "the letter at rest on the lip, over the face";
}

void CheckFaceLeavesAndReturns(const Recorded& run) {
  // foundFrames, the smoothed and the raw scores, calibrationStarted
  EXPECT_EQ(run.one("face_gone"), (std::vector<double>{0, 0, 0, 0, 0, 1}));
  const cv::Mat gone = Shot("e2e-face-gone");
  EXPECT_GT(CameraShown(gone, Face().Background(), 100), 0.85) << "the camera image, grey";
  EXPECT_EQ(At(gone, 1915, 5), cv::Vec4i(0, 0, 0, 51)) << "the veil";
  EXPECT_GT(Ink(gone, 450, 300, 120), 500) << "NO FACE!!!!";

  EXPECT_EQ(run.one("face_back"), (std::vector<double>{1, 11, 11, 11}));  // still started, calibrations done
  const cv::Mat back = Shot("e2e-face-back");
  EXPECT_GT(CameraShown(back, Face().Render(facegen::FrontalPose(), Expression()), 255), 0.85);
  EXPECT_EQ(At(back, 1915, 5), cv::Vec4i(0, 0, 0, 0)) << "no veil";
  EXPECT_GT(At(back, 600, 520)[0], 120) << "the debug panel";
}

void CheckSpaceAndDrag(const Recorded& run) {
  const std::vector<double>& space = run.one("space");  // calibCount of each analyzer, calibrationStarted
  ASSERT_EQ(space.size(), 4u);
  for (int i = 0; i < 3; i++) EXPECT_LE(space[i], 1) << "analyzer " << i;
  EXPECT_EQ(space[3], 1);
  ASSERT_FALSE(run.one("recalibrated").empty());
  EXPECT_GE(run.one("recalibrated")[0], 9);
  EXPECT_LE(run.one("recalibrated")[0], 14);
  EXPECT_EQ(run.one("dragged"), (std::vector<double>{700, 160, 700, 160}));
}

}  // namespace

// The installation runs in a fresh process of this test program (the test
// re-run with APP_E2E_DISPLAY set), so that no GL or X state of this one
// reaches it.
TEST(AppEndToEndTest, TheWholeInstallationOnTheSyntheticFace) {
  if (const char* display = std::getenv("APP_E2E_DISPLAY")) runInstallation(display);

  XvfbServer x(1920, 1200);
  ASSERT_TRUE(x.running());
  std::remove(testTreePath("app-e2e-report.txt").c_str());
  const pid_t child = fork();
  if (child == 0) {
    setenv("APP_E2E_DISPLAY", x.name().c_str(), 1);
    const std::string exe = testTreePath("app_tests");
    execl(exe.c_str(), exe.c_str(), "--gtest_filter=AppEndToEndTest.TheWholeInstallationOnTheSyntheticFace",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Escape ends the program with status 0";

  const Recorded run{ReadReport(testTreePath("app-e2e-report.txt")), readFile(testTreePath("app-e2e-output.txt"))};
  CheckEveryStepWasReached(run);
  CheckPrintedLines(run);
  CheckNoFaceAtTheStart(run);
  CheckCalibrationStartsInThe31stUpdateWithTheFace(run);
  CheckMeterPanel(run);
  CheckEyeLetters(run);
  CheckSprites(run);
  CheckNostrilLetters(run);
  CheckFaceLeavesAndReturns(run);
  CheckSpaceAndDrag(run);
}

namespace {

void runUntilEnder(const XvfbServer& x, bool abort) {
  setenv("DISPLAY", x.name().c_str(), 1);
  std::vector<ofVideoDevice> devices(1);
  devices[0].deviceName = "Test Pattern";
  devices[0].bAvailable = true;
  ofSetDefaultVideoFrameSource(std::make_shared<PatternSource>(devices));
  dup2(2, 1);  // the device line, where the death test looks
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  ofAddListener(ofEvents().draw, new Ender{abort}, &Ender::draw, OF_EVENT_ORDER_AFTER_APP);
  ofRunApp(new ReleasedApp());
}

}  // namespace

TEST(AppEndToEndTest, TerminationSignalEndsWithStatusZeroAndAnAbortDoesNot) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.running());
  EXPECT_EXIT(runUntilEnder(x, false), testing::ExitedWithCode(0), "0: Test Pattern\n(.|\n)*application released\n");
  // A crash is not reported as success to whatever started the installation.
  EXPECT_EXIT(runUntilEnder(x, true), testing::KilledBySignal(SIGABRT),
              "0: Test Pattern\n(.|\n)*Assertion `frames < 3' failed");
}
