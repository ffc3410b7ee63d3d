// The embedded Node runtime alone, for the benchmarks to set the host beside:
// the same start call the host's backend thread makes, with nothing around it.
//
//   tavro-runtime-alone SCRIPT [ARGUMENTS...]   runs the script as the host does
//   tavro-runtime-alone --version               the runtime's own version
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "App/backend/NodeRuntime.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavro-runtime-alone SCRIPT [ARGUMENTS...] | --version\n");
    return 2;
  }
  // As the host does: "node" and the arguments side by side in one block,
  // which process.title writes over.
  std::vector<std::string> arguments{"node"};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::size_t size = 0;
  for (const auto& a : arguments) size += a.size() + 1;
  char* block = static_cast<char*>(std::malloc(size));
  std::vector<char*> vector;
  for (const auto& a : arguments) {
    vector.push_back(block);
    std::memcpy(block, a.c_str(), a.size() + 1);
    block += a.size() + 1;
  }
  vector.push_back(nullptr);
  return tavro::runNodeRuntime(static_cast<int>(arguments.size()), vector.data(), nullptr);
}
