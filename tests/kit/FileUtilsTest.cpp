/*
 * Tests the data-path and folder helpers: how ofToDataPath joins the data root with a path, how
 * ofFile and ofDirectory resolve names through that root, the order and spelling of listed paths,
 * the error logged for a missing folder, and resetting the working directory to the executable's
 * folder. Tests that change the root use the DataPathTest fixture, which records the root before
 * the body runs and restores it afterwards. Scratch files and folders live in a TempDir that the
 * test then makes the data root.
 */
#include "ofFileUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

// Restores the data root after each test.
class DataPathTest : public testing::Test {
 protected:
  // The member initializer reads the root when the fixture is built, before the test body changes
  // it, and TearDown restores it even after a failed expectation, so later tests see the usual
  // root.
  std::string savedRoot = ofGetDataPathRoot();
  void TearDown() override { ofSetDataPathRoot(savedRoot); }
};

// Yields an empty string if getcwd fails, so a comparison against it then fails instead of reading
// an unset buffer.
std::string cwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The folder's entries as the file system lists them, without the dot entries.
std::vector<std::string> rawListing(const std::string& folder) {
  // This is the reference listing: readdir returns entries in the file system's own unsorted
  // order, and ofDirectory must match that order, not a sorted one.
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A leading dot removes "." and ".." as well as hidden files such as ".DS_Store".
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  return names;
}

}  // namespace

TEST_F(DataPathTest, RelativePathsResolveAgainstTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"./data/", "model/face.model", "./data/model/face.model"},
      {"./data", "model/face.model", "./data/model/face.model"},  // slash added to the root
      {"./data/", "/etc/hosts", "/etc/hosts"},                    // absolute: unchanged
      {"./data/", "./data/sentence/a", "./data/sentence/a"},      // already rooted: unchanged
      {"./data", "./data/sentence/a", "./data/sentence/a"},
      {"data/", "data/x.png", "data/x.png"},
      {"data/", "./data/x.png", "data/./data/x.png"},  // another spelling of the root is not recognised
      {"./data/", "sentence", "./data/sentence"},
      {"/srv/show/", "Batang.ttf", "/srv/show/Batang.ttf"},
      {"/srv/show", "/srv/show/Batang.ttf", "/srv/show/Batang.ttf"},
  };
  // ofToDataPath reads whatever root is current, so each case sets its own root first; the fixture
  // restores the original root afterwards.
  for (const Case& c : cases) {
    ofSetDataPathRoot(c.root);
    EXPECT_EQ(ofToDataPath(c.path), c.expected) << "root " << c.root << ", path " << c.path;
  }
}

TEST_F(DataPathTest, MakeAbsolutePrefixesTheWorkingDirectory) {
  ofSetDataPathRoot("./data/");
  // The relative root "./data/" is made absolute from the working directory, so a working
  // directory W gives W + "/data/model/face.tri"; an absolute path or root stays as it is.
  EXPECT_EQ(ofToDataPath("model/face.tri", true), cwd() + "/data/model/face.tri");
  EXPECT_EQ(ofToDataPath("/tmp/x", true), "/tmp/x");
  ofSetDataPathRoot("/abs/root");
  EXPECT_EQ(ofToDataPath("x", true), "/abs/root/x");
}

TEST_F(DataPathTest, FileExistsThroughTheDataRoot) {
  TempDir dir;
  dir.write("face.model", "x");
  mkdir(dir.file("model").c_str(), 0755);
  ofSetDataPathRoot(dir.path());
  EXPECT_TRUE(ofFile("face.model").exists());
  EXPECT_TRUE(ofFile::doesFileExist("face.model"));
  EXPECT_TRUE(ofFile("model").exists());  // a folder exists too
  EXPECT_FALSE(ofFile("model/face.tri").exists());
  EXPECT_EQ(ofFile("model/face.tri").path(), dir.path() + "/model/face.tri");
  // With false the data root is skipped, so the bare name is looked up in the working directory,
  // where the file does not exist.
  EXPECT_FALSE(ofFile::doesFileExist("face.model", false));  // relative to the working directory
  EXPECT_TRUE(ofFile::doesFileExist(dir.file("face.model"), false));
  // A default-constructed ofFile has no path and reports that nothing exists.
  EXPECT_FALSE(ofFile().exists());
}

TEST_F(DataPathTest, ListingSkipsHiddenEntriesAndKeepsTheFileSystemOrder) {
  TempDir dir;
  mkdir(dir.file("sentence").c_str(), 0755);
  // Seven names, two hidden, plus the folder made below leave six visible entries; "a10" before
  // "a9" and the capital "C" would land in different places under a sort.
  const char* names[] = {"b2", ".DS_Store", "a10", "a9", ".hidden", "C", "z"};
  for (const char* n : names) dir.write(std::string("sentence/") + n, "");
  mkdir(dir.file("sentence/folder").c_str(), 0755);  // folders are entries too
  ofSetDataPathRoot(dir.path() + "/");

  ofDirectory lister;
  std::vector<std::string> expected = rawListing(dir.file("sentence"));
  ASSERT_EQ(expected.size(), 6u);
  ASSERT_EQ(lister.listDir("sentence"), 6);
  ASSERT_EQ(lister.size(), 6);
  for (int i = 0; i < lister.size(); i++) {
    EXPECT_EQ(lister.getName(i), expected[i]);
    EXPECT_EQ(lister.getPath(i), "sentence/" + expected[i]) << "relative to the data folder, as given";
  }

  // An entry path is a data path, so it can be listed in turn; a trailing
  // slash on the folder does not double the separator.
  int folder = -1;
  for (int i = 0; i < lister.size(); i++)
    if (lister.getName(i) == "folder") folder = i;
  ASSERT_GE(folder, 0);
  dir.write("sentence/folder/1.png", "");
  ofDirectory inner;
  // The trailing slash on "sentence/folder/" still gives the single-separator path
  // "sentence/folder/1.png".
  ASSERT_EQ(inner.listDir(lister.getPath(folder) + "/"), 1);
  EXPECT_EQ(inner.getPath(0), "sentence/folder/1.png");
  ASSERT_EQ(inner.listDir(dir.file("sentence/folder")), 1);
  EXPECT_EQ(inner.getPath(0), dir.path() + "/sentence/folder/1.png") << "an absolute folder stays absolute";
  // An empty folder name lists the data root itself, whose first entry ("empty" or similar) has no
  // prefix.
  ASSERT_GT(inner.listDir(""), 0);
  EXPECT_EQ(inner.getPath(0).find('/'), std::string::npos) << "the data folder's own entries are bare names";
}

TEST_F(DataPathTest, EmptyAndMissingFolders) {
  TempDir dir;
  mkdir(dir.file("empty").c_str(), 0755);
  // A folder holding only a hidden file counts as empty.
  dir.write("empty/.only-hidden", "");
  ofSetDataPathRoot(dir.path());
  ofDirectory lister;
  EXPECT_EQ(lister.listDir("empty"), 0);
  EXPECT_EQ(lister.size(), 0);

  // "empty/../" is the data root, which is not empty, so the zero size after the failed listing
  // below shows that the old entries were cleared.
  lister.listDir("empty/../");  // a listing replaces the previous one
  ASSERT_GT(lister.size(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lister.listDir("missing"), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lister.size(), 0);
  // The logged path is the resolved one: the root, which has no trailing slash here, then
  // "/missing".
  EXPECT_EQ(log, "[ error ] ofDirectory: listDir(): cannot read folder \"" + dir.path() + "/missing\"\n");

  testing::internal::CaptureStderr();
  // An out-of-range index returns an empty string and logs an error instead of throwing.
  EXPECT_EQ(lister.getPath(0), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("out of range"), std::string::npos);
}

TEST(WorkingDirectoryTest, DefaultIsTheExecutablesFolder) {
  std::string saved = cwd();
  // Moving to "/" first ensures the call really changes directory, even if the test was started
  // from the executable's folder.
  ASSERT_EQ(chdir("/"), 0);
  char exe[PATH_MAX];
  // readlink does not null-terminate, so the length n bounds the string; erasing from the last
  // slash drops the executable's name.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string folder(exe, size_t(n));
  folder.erase(folder.find_last_of('/'));
  EXPECT_TRUE(ofSetWorkingDirectoryToDefault());
  EXPECT_EQ(cwd(), folder);
  // Restores the directory, because later tests resolve relative paths against it.
  ASSERT_EQ(chdir(saved.c_str()), 0);
}
