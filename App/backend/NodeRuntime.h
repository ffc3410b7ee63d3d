#pragma once
#include <cstddef>

namespace tavro {

// What the host learns from its backend while the runtime runs. `report` is
// called on the runtime's thread with a kind and its data (not
// NUL-terminated):
//   "stdout", "stderr"  bytes the script wrote to process.stdout / stderr
//   "listening"         {"address": ..., "port": ...} of a server that listens
//   "fatal"             {"origin": "uncaughtException" | "unhandledRejection",
//                        "message": ..., "code": ..., "port": ...} of an error
//                        nobody handles, which ends the script
struct NodeRuntimeHooks {
  void* context = nullptr;
  void (*report)(void* context, const char* kind, const char* data, std::size_t size) = nullptr;
};

// Runs a Node.js script in this process and blocks while its event loop runs.
//
// argv[0] is "node" and argv[1] the absolute path of the script; further
// arguments reach the script as process.argv. The strings must lie next to
// each other in one block that outlives the call: libuv records that block
// as the space process.title may write into.
//
// Without hooks the arguments are read as the node binary reads them (node
// options, -e CODE, a script and its arguments). With hooks, argv[1] is the
// script, process.stdout and process.stderr write to hooks->report instead of
// the process's descriptors, and the script's listeners and fatal errors are
// reported too.
//
// Returns the script's exit code: process.exitCode when the loop runs dry,
// the code given to process.exit(), 1 for an uncaught exception or when the
// runtime cannot start. process.exit() only ends the runtime, never the host.
//
// Call it once per process, on a thread of its own with a large stack
// (8 MiB); the runtime cannot be started a second time. It installs no signal
// handlers and keeps the signal mask it is started with, so signals the host
// blocked before creating the thread stay blocked for the runtime.
int runNodeRuntime(int argc, char** argv, const NodeRuntimeHooks* hooks);

// The same call under a C name, the one the runtime's module exports
// (App/backend/NodeRuntimeLoader.h).
inline constexpr char kNodeRuntimeEntry[] = "tavroRunNodeRuntime";

}  // namespace tavro

extern "C" int tavroRunNodeRuntime(int argc, char** argv, const tavro::NodeRuntimeHooks* hooks);
