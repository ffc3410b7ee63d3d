/*
 * Gives the application its view of the system: folders under its home, resources, identity,
 * environment and files. configureApplication stores the paths that the folder lookups and Bundle
 * read on each call, so it has to run before them; it takes no lock. Bundle's identity comes from
 * appManifest() instead and follows configureAppManifest. Lookups check the disk anew each time
 * and keep no cached answer.
 */
#include "Foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Foundation/AppManifest.h"
#include "Foundation/Environment.h"
#include "Foundation/NeverDestroyed.h"

namespace platform {
namespace {
ApplicationPaths& paths() {
  static NeverDestroyed<ApplicationPaths> p;
  return p.get();
}
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Folders the host creates are the user's alone; existing ones are left as they are.
void makeDirectories(const std::string& path) {
  // Makes each prefix in turn, parents first: /home/u/Documents is cut at 5, 7 and 17 characters.
  // Starting at 1 skips the leading slash, and an empty path makes nothing. mkdir's result is
  // dropped because existing parents fail too, so a caller that needs to know must check the
  // folder afterwards.
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}
}  // namespace

void configureApplication(const ApplicationPaths& p) {
  paths() = p;
  // A failure here is not reported; it shows later, when a lookup finds no folder. Library is not
  // made until URLForDirectory is asked to create it or a folder inside it.
  if (!p.home.empty()) makeDirectories(p.home + "/Documents");
}

const ApplicationPaths& applicationPaths() { return paths(); }

std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no terminating zero, so the string is built from the returned length.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

FileManager& FileManager::defaultManager() {
  static NeverDestroyed<FileManager> m;
  return m.get();
}

std::string FileManager::currentDirectoryPath() const {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {
std::string directoryPath(SearchPathDirectory directory) {
  const auto& home = paths().home;
  if (home.empty()) return {};
  switch (directory) {
    case SearchPathDirectory::DocumentDirectory: return home + "/Documents";
    case SearchPathDirectory::LibraryDirectory: return home + "/Library";
    case SearchPathDirectory::ApplicationSupportDirectory: return home + "/Library/Application Support";
  }
  return {};
}
}  // namespace

std::vector<URL> FileManager::URLsForDirectory(SearchPathDirectory directory, SearchPathDomainMask) const {
  auto path = directoryPath(directory);
  // Never creates the folder, unlike URLForDirectory, and gives the same empty list for no home
  // and for a missing folder.
  if (path.empty() || !isDirectory(path)) return {};
  return {URL::fileURLWithPath(path)};
}

Result<URL> FileManager::URLForDirectory(SearchPathDirectory directory, SearchPathDomainMask, bool create) const {
  auto path = directoryPath(directory);
  if (path.empty()) return Failure{"the application has no home"};
  if (create)
    if (auto made = createDirectoryAtPath(path); !made) return Failure{made.error()};
  // Matters when `create` is off; otherwise createDirectoryAtPath has just made the same check.
  if (!isDirectory(path)) return Failure{path + " is not there"};
  return URL::fileURLWithPath(path);
}

Result<void> FileManager::createDirectoryAtPath(const std::string& path) const {
  makeDirectories(path);
  // The only test of success, since makeDirectories reports nothing. It accepts a folder that was
  // already there and refuses a file in its place.
  if (!isDirectory(path)) return Failure{path + " cannot be made a folder: " + std::strerror(errno)};
  return {};
}

Bundle& Bundle::mainBundle() {
  static NeverDestroyed<Bundle> b;
  return b.get();
}

std::optional<std::string> Bundle::resourcePath() const {
  const auto& r = paths().resources;
  if (r.empty() || !isDirectory(r)) return std::nullopt;
  return r;
}

std::string Bundle::bundleIdentifier() const { return appManifest().id; }

std::optional<Value> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  const auto& manifest = appManifest();
  if (key == "CFBundleIdentifier") return Value(manifest.id);
  if (key == "CFBundleName") return Value(manifest.name);
  if (key == "TavroBackendPort") return Value(int(manifest.port));
  return std::nullopt;
}

ProcessInfo& ProcessInfo::processInfo() {
  static NeverDestroyed<ProcessInfo> p;
  return p.get();
}

std::optional<std::string> ProcessInfo::environmentValue(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  // Copied at once, because a later change to the environment may invalidate getenv's pointer.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::unique_ptr<FileHandle> FileHandle::fileHandleForAppendingAtPath(const std::string& path) {
  // Non-blocking so that a FIFO or a device cannot hold the caller at the
  // open; not following a symbolic link at the last component; and only a
  // regular file is kept.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the very file that will
  // be written, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<FileHandle>(new FileHandle(fd));
}

FileHandle::~FileHandle() { close(); }

bool FileHandle::writeData(const std::string& data) {
  // With O_APPEND a single write lands whole at the end; loop only on a short write.
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    // Interrupted before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // If 6 of 10 bytes were written, the next round appends the remaining 4. A failure after that
    // returns false but leaves the 6 in the file.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void FileHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close(), or the destructor after one, do nothing; the old number may by then
  // belong to another open file. A later writeData fails and returns false.
  fd_ = -1;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file sets the fail state on `s` alone, and the result is still an empty string,
  // distinct from nullopt.
  s << in.rdbuf();
  return s.str();
}

}  // namespace platform
