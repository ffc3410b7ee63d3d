// The host's loadNodeRuntime(): the runtime's module, opened beside the
// executable.
#include "App/backend/NodeRuntimeLoader.h"

#include <dlfcn.h>

#include <string>

#include "Foundation/ShippedModule.h"

#ifndef TAVRO_NODE_RUNTIME_MODULE_FILE
#define TAVRO_NODE_RUNTIME_MODULE_FILE "tavro-node-runtime.so"
#endif

namespace tavro {

platform::Result<NodeRuntimeCall> loadNodeRuntime() {
  // Global, as libnode is to the node binary: the backend's native add-ons
  // take the runtime's symbols (napi_*, node::*) from the process.
  auto handle = platform::openShippedModule(TAVRO_NODE_RUNTIME_MODULE_FILE, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) return platform::Failure{handle.error()};
  auto call = reinterpret_cast<NodeRuntimeCall>(::dlsym(*handle, kNodeRuntimeEntry));
  if (!call) return platform::Failure{std::string(TAVRO_NODE_RUNTIME_MODULE_FILE) + ": no " + kNodeRuntimeEntry};
  return call;
}

}  // namespace tavro
