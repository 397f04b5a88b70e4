// The face model tool's split of its faces: whole sources held out, so that
// its figures say how the model does on faces from elsewhere.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "FaceTraining.h"

namespace {

// Each name's source, whatever comes before the faces folder and after the
// image's path; dlib's folders by person and by photograph.
TEST(SourceOf, NamesTheFolderThePersonOrThePhotograph) {
  struct Case {
    const char* name;
    const char* source;
  };
  for (const Case& c : {Case{"/root/.cache/t/faces/vlfeat/lenc.jpg#0", "vlfeat"},
                        Case{"/x/faces/solvay/Solvay_conference_1927_Version2_2126x1463.png#17", "solvay"},
                        Case{"faces/public-domain/astronaut.png#0", "public-domain"},
                        Case{"/m/faces/dlib-johns/John_Simm_000288_00470387.jpg#0", "dlib-johns/John_Simm"},
                        Case{"/m/faces/dlib-johns/John_Simmons_000001_1.jpg#0", "dlib-johns/John_Simmons"},
                        Case{"/m/faces/dlib-faces/bald_guys.jpg#12", "dlib-faces/bald_guys.jpg"},
                        Case{"/m/faces/kphotoalbum/jesper_2.jpg#0", "kphotoalbum"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(facetrain::SourceOf(c.name), c.source);
  }
}

// Over the material's kinds of names, several faces to a photograph: no
// source has faces on both sides, the faces of one photograph stay together,
// the public-domain photographs (the tests track them) are held out, and both
// sides keep a group photograph and portraits.
TEST(HeldOut, NeverSplitsASourceBetweenTheSides) {
  const char* const photographs[] = {"public-domain/astronaut.png",
                                     "public-domain/grace_hopper.jpg",
                                     "vlfeat/lenc.jpg",
                                     "vlfeat/sulc.jpg",
                                     "solvay/Solvay_conference_1927_Version2_2126x1463.png",
                                     "rmagick/Flower_Hat.jpg",
                                     "opencv/messi5.jpg",
                                     "dlib-johns/John_Simm_000288_00470387.jpg",
                                     "dlib-johns/John_Simm_000297_00470170.jpg",
                                     "dlib-johns/John_Salley_000179_02159509.jpg",
                                     "dlib-johns/John_Savage_000264_01099001.jpg",
                                     "dlib-faces/bald_guys.jpg",
                                     "dlib-faces/2008_002506.jpg",
                                     "dlib-faces/2008_001009.jpg",
                                     "kphotoalbum/jesper.jpg",
                                     "kphotoalbum/donna_2.jpg",
                                     "gramps/O0.jpg",
                                     "qt-examples/puzzle-glasses.jpg"};
  std::map<std::string, std::set<bool>> sides;  // by source and by photograph
  for (const char* p : photographs)
    for (int k = 0; k < 3; k++) {
      const std::string name =
          std::string("/root/.cache/face-installation/training/faces/") + p + "#" + std::to_string(k);
      const bool held = facetrain::HeldOut(name);
      sides[facetrain::SourceOf(name)].insert(held);
      sides[p].insert(held);
    }
  for (const auto& [what, s] : sides) EXPECT_EQ(s.size(), 1u) << what;
  for (const char* held :
       {"public-domain/astronaut.png", "public-domain/grace_hopper.jpg", "vlfeat/lenc.jpg",
        "solvay/Solvay_conference_1927_Version2_2126x1463.png", "dlib-johns/John_Simm_000288_00470387.jpg",
        "gramps/O0.jpg", "qt-examples/puzzle-glasses.jpg"})
    EXPECT_TRUE(*sides[held].begin()) << held;
  for (const char* trained :
       {"dlib-faces/bald_guys.jpg", "dlib-johns/John_Salley_000179_02159509.jpg", "kphotoalbum/jesper.jpg"})
    EXPECT_FALSE(*sides[trained].begin()) << trained;
}

}  // namespace
