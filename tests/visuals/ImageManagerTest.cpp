#include <filesystem>
#include <sstream>

#include "TestSupport.h"
#include "VisualsTestSupport.h"
#include "kvImageManager.h"

namespace fs = std::filesystem;

namespace {

// The entries of a folder as the file system lists them, hidden ones left out.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename().string());
  return names;
}

void WritePng(const fs::path& path, int side) {
  ofPixels pixels;
  pixels.allocate(side, side, OF_IMAGE_COLOR_ALPHA);
  ASSERT_TRUE(ofSaveImage(pixels, path.string()));
}

class ImageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRoot = ofGetDataPathRoot();
    ofSetDataPathRoot(dir.path() + "/");
  }
  void TearDown() override { ofSetDataPathRoot(savedRoot); }

  testsupport::TempDir dir;
  std::string savedRoot;
};

TEST_F(ImageManagerTest, LoadsEveryVisibleEntryInListingOrderAndPrintsWhatItFound) {
  const fs::path root = fs::path(dir.path()) / "sentence";
  // Created b first, then a, with a few files each: the file system's order,
  // not the names, decides.
  for (const char* folder : {"b", "a", "zz", "m"}) fs::create_directories(root / folder);
  WritePng(root / "b" / "2.png", 4);
  WritePng(root / "b" / "1.png", 6);
  dir.write("sentence/b/notes.txt", "not an image");
  WritePng(root / "b" / "0.png", 8);
  dir.write("sentence/b/.hidden.png", "skipped");
  WritePng(root / "a" / "x.png", 5);
  dir.write("sentence/.DS_Store", "skipped");

  kvImageManager images;
  testing::internal::CaptureStdout();
  const std::string log = visuals::StderrOf([&] { images.setup(); });
  const std::string printed = testing::internal::GetCapturedStdout();

  const std::vector<std::string> folders = Listing(root);
  ASSERT_EQ(images.folderCount, 4);
  ASSERT_EQ(images.sentences.size(), 4u);
  std::ostringstream expected;
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(images.folderPaths[i], "sentence/" + folders[i]) << "relative to the data folder";
    expected << images.folderPaths[i] << "\n";
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    const kvSentence& sentence = *images.sentences[i];
    const std::vector<std::string> files = Listing(root / folders[i]);
    ASSERT_EQ(sentence.images.size(), files.size());
    ASSERT_EQ(sentence.paths.size(), files.size());
    expected << files.size() << "\n";
    for (size_t k = 0; k < files.size(); ++k) {
      EXPECT_EQ(sentence.paths[k], "sentence/" + folders[i] + "/" + files[k]);
      expected << sentence.paths[k] << "\n";
      // The text file keeps its place as an empty image; the others have their sizes.
      const int side = files[k] == "notes.txt" ? 0 : files[k] == "x.png" ? 5 : 8 - 2 * (files[k][0] - '0');
      EXPECT_EQ(sentence.images[k].getWidth(), side) << files[k];
    }
  }
  EXPECT_EQ(images.imageCount(0), int(images.sentences[0]->images.size()));
  EXPECT_EQ(printed, expected.str());
  EXPECT_NE(log.find("notes.txt"), std::string::npos) << "the kit names the file it could not load";
}

TEST_F(ImageManagerTest, WithoutTheSentenceFolderNothingIsLoaded) {
  kvImageManager images;
  testing::internal::CaptureStdout();
  visuals::StderrOf([&] { images.setup(); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(images.folderCount, 0);
  EXPECT_TRUE(images.sentences.empty());
  EXPECT_EQ(images.imageCount(0), 0);
  EXPECT_EQ(images.getImage(0, 0), nullptr);
}

TEST_F(ImageManagerTest, ImagesOutsideTheSentencesAreNotThere) {
  kvImageManager images;
  visuals::FillSentence(images, 2);
  EXPECT_NE(images.getImage(0, 1), nullptr);
  for (const auto& at : {std::pair<int, int>{0, 2}, {0, -1}, {1, 0}, {-1, 0}})
    EXPECT_EQ(images.getImage(at.first, at.second), nullptr) << at.first << ", " << at.second;
}

}  // namespace
