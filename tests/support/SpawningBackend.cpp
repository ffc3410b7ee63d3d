/*
 * Writes a Node script that spawns sleeping children and records their pids, and reads that record
 * back. The script fills a .part file and then renames it, so a reader finds either no list or a
 * whole one. Both sides meet only when the backend's TAVRO_LOG_DIR is the home's Documents folder.
 */
#include "tests/support/SpawningBackend.h"

#include <cstdlib>

#include "tests/support/TestHome.h"

namespace tavro::testing {

std::string makeResourcesWithASpawningBackend(int children) {
  auto resources = makeTemporaryDirectory("tavro-resources");
  writeFile(resources + "/public/index.html", "<!DOCTYPE html><title>children</title><p>children</p>\n");
  writeFile(resources + "/public/nodejs-project/main.js",
            "const fs = require('fs');\n"
            "const { spawn } = require('child_process');\n"
            "const pids = [];\n"
            "for (let i = 0; i < " + std::to_string(children) + "; i++) pids.push(spawn('sleep', ['30']).pid);\n"
            "const list = process.env.TAVRO_LOG_DIR + '/backend-children.txt';\n"
            "fs.writeFileSync(list + '.part', pids.join('\\n') + '\\n');\n"
            "fs.renameSync(list + '.part', list);\n"
            "setInterval(() => {}, 1000);\n");
  return resources;
}

std::vector<pid_t> backendChildren(const std::string& home, int children) {
  std::vector<pid_t> pids;
  for (const auto& line : readLines(home + "/Documents/backend-children.txt"))
    if (!line.empty()) pids.push_back(static_cast<pid_t>(std::atol(line.c_str())));
  // A missing file reads as no lines, so a caller can repeat this until the list appears.
  if (static_cast<int>(pids.size()) != children) return {};
  return pids;
}

}  // namespace tavro::testing
