#include "App/backend/NodeRunner.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "App/backend/BackendOutput.h"
#include "App/backend/BackendStatus.h"
#include "App/backend/NodeChild.h"
#include "App/backend/NodeRuntimeLoader.h"
#include "App/diagnostics/DiagnosticLog.h"
#include "Darwin/ListenerOwner.h"
#include "Foundation/FileManager.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Thread.h"
#include "Shell/BackendToken.h"

namespace tavro {
using namespace platform;

bool NodeRunner::started = false;

void NodeRunner::log(const std::string& message) { appendDiagnosticLine(kNodeLogFile, message); }

namespace {
std::string firstDocumentsPath() {
  auto urls = FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::DocumentDirectory,
                                                              SearchPathDomainMask::UserDomainMask);
  return urls.empty() ? std::string() : urls.front().path();
}

// Held for the life of the process: the runtime may use the strings until
// it returns, and the process title is written over them.
char** keptArguments = nullptr;

// The runtime reuses the memory of its argument strings for the process
// title and expects them side by side, so both live in one block that is
// never freed.
char** makeArgumentVector(const std::string& script) {
  std::size_t size = sizeof("node") + script.size() + 1;
  char* block = static_cast<char*>(std::malloc(size));
  std::memcpy(block, "node", sizeof("node"));
  std::memcpy(block + sizeof("node"), script.c_str(), script.size() + 1);
  auto** argv = static_cast<char**>(std::malloc(3 * sizeof(char*)));
  argv[0] = block;
  argv[1] = block + sizeof("node");
  argv[2] = nullptr;
  keptArguments = argv;
  return argv;
}

// What the runtime reports while the backend runs, taken on its thread.
struct BackendFollower {
  PrefixedLines out{writeToStandardError};
  PrefixedLines err{writeToStandardError};
  std::optional<BackendFatal> fatal;
};

void followBackend(void* context, const char* kind, const char* data, std::size_t size) {
  auto& follower = *static_cast<BackendFollower*>(context);
  std::string_view what(kind), bytes(data, size);
  if (what == "stdout") return follower.out.append(bytes);
  if (what == "stderr") return follower.err.append(bytes);
  if (what == "fatal") {
    follower.fatal = readBackendFatal(std::string(bytes));
    return;
  }
  if (what == "listening") {
    auto at = JSONSerialization::JSONObjectWithData(std::string(bytes));
    if (!at || !at->isDictionary()) return;
    auto port = at->dictionary().find("port");
    if (port == at->dictionary().end() || !port->second.isInteger()) return;
    auto number = static_cast<std::uint16_t>(port->second.integer());
    DispatchQueue::main().async([number] { BackendStatus::shared().serverListening(number); });
  }
}

// On the main thread, once the runtime has returned.
void backendReturned(int code, std::optional<BackendFatal> fatal) {
  auto& status = BackendStatus::shared();
  bool portHeld = status.phase() == BackendStatus::Phase::Failed && status.failure() == kPortInUse;
  BackendEnd end{code, backendEndReason(fatal, portHeld, status.port())};
  NSLog("Tavro: the Node backend ended with status " + std::to_string(code) + " (" + end.reason + ")");
  status.backendEnded(std::move(end));
}
}  // namespace

// Where the app declared its backend listens, and where its backend keeps
// what lasts between runs.
void NodeRunner::prepareBackendsEnvironment() {
  auto& bundle = Bundle::mainBundle();
  if (auto port = bundle.objectForInfoDictionaryKey("TavroBackendPort"); port && port->isInteger())
    ::setenv("TAVRO_BACKEND_PORT", std::to_string(port->integer()).c_str(), 1);
  auto& files = FileManager::defaultManager();
  // One folder per app id: two apps on one home never share their data.
  auto support = files.URLForDirectory(SearchPathDirectory::ApplicationSupportDirectory,
                                       SearchPathDomainMask::UserDomainMask, true);
  const std::string data = support ? support->path() + "/" + bundle.bundleIdentifier() : std::string();
  auto made = support ? files.createDirectoryAtPath(data) : Result<void>(Failure{support.error()});
  if (made) ::setenv("TAVRO_DATA_DIR", data.c_str(), 1);
  else log("no data folder for the backend (" + made.error() + "); it keeps nothing between runs");
}

void NodeRunner::start(const std::string& projectDirectoryName) {
  if (started) return;
  started = true;

  auto& files = FileManager::defaultManager();
  log("cwd=" + files.currentDirectoryPath());
  auto documents = firstDocumentsPath();
  log("documents=" + (documents.empty() ? std::string("nil") : documents));

  auto resources = Bundle::mainBundle().resourcePath();
  if (!resources) {
    log("找不到 App 资源目录，Node 未启动");
    return;
  }
  std::vector<std::string> candidates = {*resources + "/public/" + projectDirectoryName,
                                         *resources + "/" + projectDirectoryName};
  std::string answers;
  for (const auto& candidate : candidates)
    answers += std::string(answers.empty() ? "" : ", ") + (files.fileExistsAtPath(candidate + "/main.js") ? "true" : "false");
  log("resources=" + *resources);
  log("main.js 存在=[" + answers + "]");

  std::string folder;
  if (files.fileExistsAtPath(candidates[0] + "/main.js")) folder = candidates[0];
  else if (files.fileExistsAtPath(candidates[1] + "/main.js")) folder = candidates[1];
  if (folder.empty()) {
    log("没找到 nodejs-project/main.js，Node 未启动");
    return;
  }
  // The runtime wants the entry script's absolute path; resources given
  // relative to the working directory are resolved against it now.
  std::string script = folder + "/main.js";
  if (script.front() != '/') script = files.currentDirectoryPath() + "/" + script;

  // Opened here, on the main thread and before the desktop's engine is set
  // up, not on the backend's thread (NodeRuntimeLoader.h says why).
  auto runtime = loadNodeRuntime();
  if (!runtime) {
    log("Node 运行时加载失败，Node 未启动：" + runtime.error());
    return;
  }

  if (auto logDir = firstDocumentsPath(); !logDir.empty()) ::setenv("TAVRO_LOG_DIR", logDir.c_str(), 1);
  // The backend asks its callers for the secret the app's documents are
  // given, so no other local process reads what it serves.
  ::setenv("TAVRO_BACKEND_TOKEN", backendToken().c_str(), 1);
  prepareBackendsEnvironment();

  // A port another process holds at start is never the backend's: the page
  // is told at once instead of being pointed at that process.
  auto& status = BackendStatus::shared();
  if (status.port() && listenerOwner(kBackendAddress, status.port()) == ListenerOwner::AnotherProcess)
    status.portHeldByAnother();
  // The backend's children that start this executable as Node are told so
  // (NodeChild.h).
  ::setenv(kNodeChildVariable, "1", 1);

  Thread thread([script, run = *runtime] {
    char** argv = makeArgumentVector(script);
    log("Node 线程启动");
    static BackendFollower follower;
    static const NodeRuntimeHooks hooks{&follower, followBackend};
    int code = run(2, argv, &hooks);
    follower.out.finish();
    follower.err.finish();
    log("node_start 返回 " + std::to_string(code) + "（正常时应一直阻塞在事件循环）");
    DispatchQueue::main().async([code, fatal = follower.fatal] { backendReturned(code, fatal); });
  });
  thread.setStackSize(8 * 1024 * 1024);
  thread.setName("tavro-node");
  thread.start();
}

}  // namespace tavro
