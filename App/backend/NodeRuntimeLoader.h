#pragma once
#include "App/backend/NodeRuntime.h"
#include "Foundation/Result.h"

namespace tavro {

using NodeRuntimeCall = int (*)(int argc, char** argv, const NodeRuntimeHooks* hooks);

// The runtime call (runNodeRuntime), or why there is none.
//
// The host links no libnode: binding it at exec took most of the time from
// exec to main(), where the signal handlers are installed, and a hang-up in
// that time killed the host. The runtime is a module of its own instead
// (tavro-node-runtime.so, linked against libnode), found where the desktop
// module is and opened here, so --help, --version and a run without a
// backend never load it. Where the runtime, or a test's stand-in for it, is
// linked in, this is the linked call.
//
// Main thread only, before the desktop's engine is set up: an open holds the
// dynamic loader's lock, which the engine's set-up takes too, so opening it
// on the backend's thread made the first load wait for it.
platform::Result<NodeRuntimeCall> loadNodeRuntime();

}  // namespace tavro
