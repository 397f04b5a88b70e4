#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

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

// A named pipe or a folder inside a sentence folder is no image: it keeps its
// place as an empty image with the load-error line, and the pipe is never
// opened (which would wait for a writer for ever). A writer stands by: if the
// pipe were opened it would get through, so the fault shows without a hang.
TEST_F(ImageManagerTest, OnlyRegularFilesAreReadAsImages) {
  const fs::path folder = fs::path(dir.path()) / "sentence" / "s";
  fs::create_directories(folder / "folder");
  WritePng(folder / "a.png", 4);
  const fs::path pipe = folder / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(folder / "a.png", folder / "link.png");
  std::atomic<bool> openedByLoader{false}, released{false};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY);
    if (!released) openedByLoader = true;
    if (fd >= 0) ::close(fd);
  });

  kvImageManager images;
  testing::internal::CaptureStdout();
  const std::string log = visuals::StderrOf([&] { images.setup(); });
  testing::internal::GetCapturedStdout();
  // The writer is let through by a reader of our own.
  released = true;
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(reader);

  EXPECT_FALSE(openedByLoader) << "the pipe was opened";
  ASSERT_EQ(images.imageCount(0), 4);
  const kvSentence& sentence = *images.sentences[0];
  for (size_t k = 0; k < sentence.paths.size(); ++k) {
    const std::string name = fs::path(sentence.paths[k]).filename();
    const bool image = name == "a.png" || name == "link.png";
    EXPECT_EQ(sentence.images[k].getWidth(), image ? 4 : 0) << name;
    const std::string line = "couldn't load image from \"" + ofToDataPath(sentence.paths[k]) + "\"\n";
    const size_t at = log.find(line);
    EXPECT_EQ(at != std::string::npos, !image) << name << "\n" << log;
    if (at != std::string::npos) {
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one line";
    }
  }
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
