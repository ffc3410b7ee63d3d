#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/Value.h"

namespace platform {

enum class SearchPathDirectory { DocumentDirectory = 9, LibraryDirectory = 5, ApplicationSupportDirectory = 14 };
enum class SearchPathDomainMask { UserDomainMask = 1 };

class URL {
 public:
  static URL fileURLWithPath(const std::string& path) { return URL("file://" + path, path); }
  static URL URLWithString(const std::string& text) { return URL(text, {}); }
  const std::string& absoluteString() const { return text_; }
  const std::string& path() const { return path_; }
  URL URLByAppendingPathComponent(const std::string& component) const {
    return fileURLWithPath(path_ + (path_.empty() || path_.back() != '/' ? "/" : "") + component);
  }
  bool operator==(const URL&) const = default;

 private:
  URL(std::string text, std::string path) : text_(std::move(text)), path_(std::move(path)) {}
  std::string text_;
  std::string path_;
};

class FileManager {
 public:
  static FileManager& defaultManager();
  std::string currentDirectoryPath() const;
  bool fileExistsAtPath(const std::string& path) const;
  // The directory inside the application's home; an empty list when it does not exist.
  std::vector<URL> URLsForDirectory(SearchPathDirectory directory, SearchPathDomainMask domains) const;
  // The directory inside the application's home, created (private to the
  // user, with its parents) when missing and `create` is set; a failure
  // when there is no home or it is not there.
  Result<URL> URLForDirectory(SearchPathDirectory directory, SearchPathDomainMask domains, bool create) const;
  // Creates the folder and any missing parents, each private to the user;
  // an existing folder is left as it is.
  Result<void> createDirectoryAtPath(const std::string& path) const;
};

class Bundle {
 public:
  static Bundle& mainBundle();
  std::optional<std::string> resourcePath() const;
  // The application's id, as the desktop knows it.
  std::string bundleIdentifier() const;
  // What the application declares about itself (its manifest, app.json):
  // "CFBundleIdentifier" and "CFBundleName" (strings), "TavroBackendPort"
  // (an integer, where its backend listens on 127.0.0.1). Nothing for any
  // other key.
  std::optional<Value> objectForInfoDictionaryKey(const std::string& key) const;
};

class ProcessInfo {
 public:
  static ProcessInfo& processInfo();
  // Read anew on every call.
  std::optional<std::string> environmentValue(const std::string& name) const;
};

// Appends to a regular file, creating it (private to the user) when missing;
// each write lands whole at the current end, so lines from several threads
// never tear. Anything else at the path (a FIFO, a device, a folder, a
// symbolic link) gives no handle, at once.
class FileHandle {
 public:
  static std::unique_ptr<FileHandle> fileHandleForAppendingAtPath(const std::string& path);
  ~FileHandle();
  bool writeData(const std::string& data);
  void close();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_;
};

// The file's contents, or nothing when there are none to read (no file, or
// one that cannot be read): every caller takes the two alike, so no reason is
// kept. Failures that are reported come back as a Result (Foundation/Result.h).
std::optional<std::string> readFile(const std::string& path);

}  // namespace platform
