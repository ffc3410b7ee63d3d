// The example backend's own tests (node:test tables beside this file), run
// on the embedded runtime the host runs the backend on: one test here per
// file there, its report shown when it fails.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SandboxProcess.h"

namespace tavro {
namespace {

class BackendNodeTests : public ::testing::TestWithParam<const char*> {};

TEST_P(BackendNodeTests, Pass) {
  const std::string file = std::string(TAVRO_SOURCE_DIR) + "/tests/Resources/nodejs-project/" + GetParam();
  std::string output;
  int status = testing::runToEnd({TAVRO_RUNTIME_ALONE_BINARY, "--test", file}, {}, &output);
  EXPECT_EQ(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Files, BackendNodeTests,
                         ::testing::Values("music-folder.test.js", "library.test.js", "tag-reader.test.js",
                                           "backend.test.js"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           for (auto& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tavro
