#include "ProcessEntry/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "Foundation/RunLoop.h"

namespace platform {
namespace {
int gSignalPipe[2] = {-1, -1};

// Runs on whichever thread the kernel picked (the runtime's and the web
// engine's included): it only leaves a byte in the pipe, which waits there
// until the watcher reads it and hops to the main queue.
void onTerminationSignal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t written = ::write(gSignalPipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

// A handler rather than SIG_IGN: an ignored signal stays ignored across exec,
// a caught one goes back to its default, so children keep the usual SIGPIPE.
void onBrokenPipe(int) {}

void handle(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}
}  // namespace

void catchTerminationSignals() {
  handle(SIGPIPE, onBrokenPipe);
  // Without the pipe the signals keep their defaults: they still end the
  // host, only without will-terminate.
  if (::pipe2(gSignalPipe, O_CLOEXEC) == 0) {
    // A handler must never wait, not even on a pipe full of earlier signals.
    ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
    handle(SIGTERM, onTerminationSignal);
    // As every Unix program does: started with interrupt or hang-up ignored
    // (nohup, a background job), the host keeps them ignored.
    for (int number : {SIGINT, SIGHUP}) {
      struct sigaction current {};
      if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      handle(number, onTerminationSignal);
    }
  }
  // Whatever mask the host was started with would otherwise pass on to every
  // thread and child process. Cleared after the handlers are in place, so a
  // signal held pending by that mask is caught rather than ending the host.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

void watchTerminationSignals(std::function<void()> onSignal) {
  if (gSignalPipe[0] < 0) return;
  std::thread([onSignal = std::move(onSignal)] {
    char byte = 0;
    while (::read(gSignalPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    DispatchQueue::main().async(onSignal);
  }).detach();
}

}  // namespace platform
