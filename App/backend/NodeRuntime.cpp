#include "NodeRuntime.h"

#include <node.h>
#include <uv.h>

#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro {
namespace {

constexpr int kStartFailure = 1;
constexpr int kPlatformThreads = 4;

std::atomic<bool> runtimeStarted{false};

void printErrors(const std::vector<std::string>& errors) {
    for (const std::string& error : errors) {
        std::fprintf(stderr, "node: %s\n", error.c_str());
    }
}

void ignoreBrokenPipe(int) {}

// Without Node's default signal handling nobody takes SIGPIPE, and a write to
// a socket whose peer went away would end the whole host. Where nobody has
// taken it yet (the host itself does), a handler that does nothing turns it
// into an EPIPE error for Node. No signal is blocked: a blocked mask would be
// inherited by every thread and child process the runtime starts.
void keepSigpipeFromEndingTheProcess() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = ignoreBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

int runEnvironment(node::MultiIsolatePlatform* platform,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& execArgs) {
    // kOwnsProcessState keeps process.title, process.chdir() and friends
    // working as under `node script.js`. kOwnsInspector is left out: it would
    // install a process-wide SIGUSR1 handler that opens a debugger port.
    std::vector<std::string> errors;
    std::unique_ptr<node::CommonEnvironmentSetup> setup =
        node::CommonEnvironmentSetup::Create(platform, &errors, args, execArgs,
                                             node::EnvironmentFlags::kOwnsProcessState);
    if (!setup) {
        printErrors(errors);
        return kStartFailure;
    }
    node::Environment* env = setup->env();

    // The default handler behind process.exit() (and behind an uncaught
    // exception) disposes of the platform and calls exit(), which would end
    // the host. Stopping the environment instead makes SpinEventLoop return,
    // and the code the script asked for becomes our return value. It is set
    // before the script runs, which may call process.exit() straight away.
    std::optional<int> requestedExit;
    node::SetProcessExitHandler(env, [&requestedExit](node::Environment* exiting, int code) {
        requestedExit = code;
        node::Stop(exiting);
    });

    int exitCode = 0;
    {
        v8::Isolate* isolate = setup->isolate();
        v8::Locker locker(isolate);
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handleScope(isolate);
        v8::Context::Scope contextScope(setup->context());

        // An empty callback runs the main script named in args. Its result
        // says nothing about success (errors go through the exit handler),
        // so the loop is spun regardless, as the node binary does.
        node::LoadEnvironment(env, node::StartExecutionCallback{});
        exitCode = node::SpinEventLoop(env).FromMaybe(kStartFailure);
        node::Stop(env);
    }
    return requestedExit.value_or(exitCode);
}

}  // namespace

int runNodeRuntime(int argc, char** argv) {
    if (argc < 2 || argv == nullptr) {
        std::fprintf(stderr, "node: no script to run\n");
        return kStartFailure;
    }
    if (runtimeStarted.exchange(true)) {
        std::fprintf(stderr, "node: the runtime can only be started once per process\n");
        return kStartFailure;
    }
    keepSigpipeFromEndingTheProcess();

    // Node uses libuv's copy of the arguments; the originals become the
    // space process.title writes into.
    char** nodeArgv = uv_setup_args(argc, argv);
    const std::vector<std::string> args(nodeArgv, nodeArgv + argc);

    // Node's own signal handlers would end the process on SIGINT/SIGTERM and
    // reset the thread's signal mask; the host owns signals and the terminal.
    std::unique_ptr<node::InitializationResult> init = node::InitializeOncePerProcess(
        args, {node::ProcessInitializationFlags::kNoDefaultSignalHandling,
               node::ProcessInitializationFlags::kNoStdioInitialization,
               node::ProcessInitializationFlags::kNoInitializeV8,
               node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
    printErrors(init->errors());
    if (init->early_return()) {
        return init->exit_code();
    }

    // The platform and V8 stay alive until the process ends: tearing V8 down
    // here buys nothing, as the runtime cannot start again, and would race
    // with anything still unwinding when the host exits. Hence the release().
    node::MultiIsolatePlatform* platform =
        node::MultiIsolatePlatform::Create(kPlatformThreads).release();
    v8::V8::InitializePlatform(platform);
    v8::V8::Initialize();

    return runEnvironment(platform, init->args(), init->exec_args());
}

}  // namespace tavro

extern "C" int tavroRunNodeRuntime(int argc, char** argv) { return tavro::runNodeRuntime(argc, argv); }
