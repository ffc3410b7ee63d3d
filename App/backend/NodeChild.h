#pragma once
// The host executable as Node. The backend's process.execPath is this
// executable, so child_process.fork(script) and spawn(process.execPath, [...])
// start it again; such a start runs the arguments as the node binary would,
// with no desktop, no host options and no singletons.
//
// It is told apart from a start of the host by kNodeChildVariable, which the
// host sets for its backend and so for everything the backend starts, and by
// either an IPC channel from fork() (NODE_CHANNEL_FD) or arguments that are
// not the host's own options. So a backend's child that starts the host for
// real (tavro-host --headless, or no arguments at all) gets the host; one that
// asks the executable for --version or --help gets the host's answer, not
// Node's.
namespace tavro {

inline constexpr char kNodeChildVariable[] = "TAVRO_NODE_CHILD";

bool startedAsNode(int argc, char** argv);
// Runs the arguments on the runtime and returns its exit status.
int runAsNode(int argc, char** argv);

}  // namespace tavro
