// App/'s folders include one way: a file includes App/ headers from its own
// folder or from a lower layer only, so no folder reaches back into one that
// builds on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Lowest first. Folders in one layer do not include one another; "" is App/
// itself (the delegates, the extras' table, main). A new folder takes a place here.
const std::vector<std::vector<std::string>> kLayers = {
    {"diagnostics"},                           // the logs' names and their writer
    {"shell"},                                 // what every extra shares
    {"memory"},                                // the memory probe, which the guard samples
    {"backend", "guard", "login", "playback"},  // the extras and the backend's launcher
    {""},
};

int layerOf(const std::string& folder) {
  for (std::size_t i = 0; i < kLayers.size(); ++i)
    for (const auto& name : kLayers[i])
      if (name == folder) return static_cast<int>(i);
  return -1;
}

// "guard" for "guard/TavroBackGuard.h", "" for "AppDelegate.h".
std::string folderOf(const std::string& pathInApp) {
  auto slash = pathInApp.find('/');
  return slash == std::string::npos ? std::string() : pathInApp.substr(0, slash);
}

std::string shown(const std::string& folder) { return folder.empty() ? "App/" : "App/" + folder + "/"; }

TEST(AppIncludes, GoFromEachFolderToItsOwnOrToLowerLayersOnly) {
  const fs::path app = fs::path(TAVRO_SOURCE_DIR) / "App";
  ASSERT_TRUE(fs::is_directory(app)) << app;
  const std::string directive = "#include \"App/";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    ++files;
    const std::string file = entry.path().lexically_relative(app).generic_string();
    const std::string own = folderOf(file);
    const int ownLayer = layerOf(own);
    EXPECT_GE(ownLayer, 0) << shown(own) << " has no layer in kLayers";
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(directive, 0) != 0) continue;
      const std::string included = line.substr(directive.size(), line.find('"', directive.size()) - directive.size());
      const std::string folder = folderOf(included);
      if (folder == own) continue;
      EXPECT_LT(layerOf(folder), ownLayer) << "App/" << file << " includes App/" << included << ": " << shown(folder)
                                           << " is not below " << shown(own);
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tavro
