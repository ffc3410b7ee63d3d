/*
 * Starts the backend as a child process whose output and log share one temporary folder, then
 * polls until it has logged something and answers over HTTP. The outcome is kept in a flag, not
 * thrown, so a test checks up() first. The destructor stops the process before removing the folder
 * it writes to.
 */
#include "tests/support/BackendAlone.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

namespace tavro::testing {
namespace {
// A file that does not exist yet reads as empty, which the startup wait relies on.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

BackendAlone::BackendAlone(const std::vector<std::string>& environment)
    : dir_(makeTemporaryDirectory("tavro-backend-alone")) {
  std::vector<std::string> changes = {"TAVRO_LOG_DIR=" + dir_};
  changes.insert(changes.end(), environment.begin(), environment.end());
  process_ = SandboxProcess({TAVRO_RUNTIME_ALONE_BINARY, bundledResources() + "/public/nodejs-project/main.js"},
                            changes, dir_ + "/output.txt");
  up_ = eventually(
      [&] {
        // Requires this run's own log first, since another server on the fixed port could answer
        // the request as well.
        if (log().empty()) return false;
        httplib::Client client("127.0.0.1", 3213);
        client.set_connection_timeout(1);
        auto response = client.Get("/__qishui-open-flag");
        return response && response->status == 200;
      },
      15);
}

BackendAlone::~BackendAlone() {
  process_.stop();
  std::filesystem::remove_all(dir_);
}

std::string BackendAlone::output() const { return contents(dir_ + "/output.txt"); }

std::string BackendAlone::log() const { return contents(dir_ + "/tavro-backend.log"); }

}  // namespace tavro::testing
