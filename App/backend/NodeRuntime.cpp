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

// Run instead of the plain start when the host follows its backend: the
// script's standard streams become writers to the host, the listeners it
// opens and the error that ends it are reported, then the script named in
// process.argv[1] runs as `node script.js` would run it. Node's own set-up
// (IPC channel, options, the module loader) has run already; `require` here
// is the runtime's built-in loader.
constexpr char kFollowedMain[] = R"JS(
const host = globalThis.__tavroHost;
delete globalThis.__tavroHost;
const { Writable } = require('stream');

// Writes reach the host as they are made, as to a file; the host splits them
// into lines. Like Node's own stdio, end() and destroy() never close it.
function toHost(kind, fd) {
  const stream = new Writable({
    decodeStrings: false,
    write(chunk, encoding, done) {
      host(kind, chunk);
      done();
    },
  });
  stream.fd = fd;
  stream.isTTY = false;
  stream._isStdio = true;
  stream.destroySoon = stream.destroy;
  stream._destroy = function (error, done) {
    done(error);
    this._undestroy();
  };
  return stream;
}
for (const [name, fd] of [['stdout', 1], ['stderr', 2]]) {
  const stream = toHost(name, fd);
  Object.defineProperty(process, name, { configurable: true, enumerable: true, get: () => stream });
}

// A listener on the prototype's 'listening' leaves the script's own handling
// as it was (an 'error' listener would not: it would swallow listen errors).
const net = require('net');
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  this.once('listening', () => {
    const at = this.address();
    if (at && typeof at === 'object') host('listening', JSON.stringify({ address: at.address, port: at.port }));
  });
  return listen.apply(this, args);
};

// A monitor sees every uncaught error before Node's own handling and changes
// nothing; only one that nobody handles ends the script.
process.on('uncaughtExceptionMonitor', (error, origin) => {
  if (process.listenerCount('uncaughtException') > 1 || process.hasUncaughtExceptionCaptureCallback()) return;
  const isObject = error !== null && (typeof error === 'object' || typeof error === 'function');
  const message = isObject && 'message' in error ? String(error.message) : String(error);
  host('fatal', JSON.stringify({ origin, message, code: isObject ? error.code : undefined,
                                 port: isObject ? error.port : undefined }));
});

// Node would print an error nobody handles straight to the process's standard
// error and end with status 1; this does the same through process.stderr, so
// the report reaches the host as the rest of the output does. It stands back
// whenever the script listens for such errors itself.
process.on('uncaughtException', (error) => {
  if (process.listenerCount('uncaughtException') > 1) return;
  process.stderr.write(require('util').inspect(error) + '\n\nNode.js ' + process.version + '\n');
  process.exit(1);
});

require('module').runMain(process.argv[1]);
)JS";

void reportToHost(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* hooks = static_cast<const NodeRuntimeHooks*>(info.Data().As<v8::External>()->Value());
    v8::Isolate* isolate = info.GetIsolate();
    if (info.Length() < 2 || !hooks->report) return;
    v8::String::Utf8Value kind(isolate, info[0]);
    if (!*kind) return;
    if (info[1]->IsArrayBufferView()) {
        v8::Local<v8::ArrayBufferView> view = info[1].As<v8::ArrayBufferView>();
        std::string bytes(view->ByteLength(), '\0');
        view->CopyContents(bytes.data(), bytes.size());
        hooks->report(hooks->context, *kind, bytes.data(), bytes.size());
        return;
    }
    v8::String::Utf8Value text(isolate, info[1]);
    if (*text) hooks->report(hooks->context, *kind, *text, static_cast<std::size_t>(text.length()));
}

// The report function, for kFollowedMain to take from the global object.
void offerReportFunction(v8::Isolate* isolate, v8::Local<v8::Context> context, const NodeRuntimeHooks* hooks) {
    v8::Local<v8::FunctionTemplate> report = v8::FunctionTemplate::New(
        isolate, reportToHost, v8::External::New(isolate, const_cast<NodeRuntimeHooks*>(hooks)));
    v8::Local<v8::Function> function;
    if (!report->GetFunction(context).ToLocal(&function)) return;
    v8::Local<v8::String> name = v8::String::NewFromUtf8Literal(isolate, "__tavroHost");
    context->Global()->Set(context, name, function).Check();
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
                   const std::vector<std::string>& execArgs,
                   const NodeRuntimeHooks* hooks) {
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

        // An empty callback runs what args name, as the node binary would.
        // The result says nothing about success (errors go through the exit
        // handler), so the loop is spun regardless, as the node binary does.
        if (hooks) {
            offerReportFunction(isolate, setup->context(), hooks);
            node::LoadEnvironment(env, kFollowedMain);
        } else {
            node::LoadEnvironment(env, node::StartExecutionCallback{});
        }
        exitCode = node::SpinEventLoop(env).FromMaybe(kStartFailure);
        node::Stop(env);
    }
    return requestedExit.value_or(exitCode);
}

}  // namespace

int runNodeRuntime(int argc, char** argv, const NodeRuntimeHooks* hooks) {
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

    return runEnvironment(platform, init->args(), init->exec_args(), hooks);
}

}  // namespace tavro

extern "C" int tavroRunNodeRuntime(int argc, char** argv, const tavro::NodeRuntimeHooks* hooks) {
    return tavro::runNodeRuntime(argc, argv, hooks);
}
