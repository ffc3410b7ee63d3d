#pragma once
#include <string>

namespace tavro {

// Finds the Node project in the resources and runs it on its own thread, once
// per process.
class NodeRunner {
 public:
  static void start(const std::string& projectDirectoryName);

 private:
  static void log(const std::string& message);
  static void prepareBackendsEnvironment();
  static bool started;
};

}  // namespace tavro
