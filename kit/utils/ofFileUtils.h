#pragma once

#include <string>
#include <vector>

// The folder that relative data paths are resolved against ("data/" next to the
// executable by default); a missing trailing slash is added.
void ofSetDataPathRoot(const std::string& root);
std::string ofGetDataPathRoot();

// A relative path becomes root + path; an absolute path, or one that already
// starts with the root, comes back unchanged. With makeAbsolute a result that is
// still relative is prefixed with the working directory.
std::string ofToDataPath(const std::string& path, bool makeAbsolute = false);

// Makes the folder that holds the executable the working directory.
bool ofSetWorkingDirectoryToDefault();

// A file or folder named by a data path.
class ofFile {
 public:
  ofFile() = default;
  explicit ofFile(const std::string& path, bool relativeToData = true);

  void open(const std::string& path, bool relativeToData = true);
  bool exists() const;
  const std::string& path() const { return filePath; }

  static bool doesFileExist(const std::string& path, bool relativeToData = true);

 private:
  std::string filePath;
};

// Lists one folder: every entry but the hidden ones (names beginning with a dot),
// in the order the file system returns them (no sorting).
class ofDirectory {
 public:
  ofDirectory() = default;
  explicit ofDirectory(const std::string& path);

  void open(const std::string& path);
  // The number of entries listed; 0 (and an error line) for a folder that cannot be read.
  int listDir(const std::string& path);
  int listDir();

  // The listed folder's path as given (relative to the data folder unless
  // absolute; no trailing slash), "/" and the entry's name.
  std::string getPath(int i) const;
  std::string getName(int i) const;
  int size() const { return int(names.size()); }
  const std::string& path() const { return folderPath; }

 private:
  std::string folderPath;
  std::vector<std::string> names;
};
