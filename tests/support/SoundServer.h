#pragma once
// A PulseAudio server of the test's own, for tests of what the host does with
// the desktop's sound server. It runs as a child of the test, with its native
// socket in a temporary folder and anonymous access, and is stopped by its
// process id when the fixture goes (or by stop()).
//
//   SoundServer sound;                       // "speakers" and "headphones" (the default)
//   if (!sound.ok()) GTEST_SKIP() << "no PulseAudio server here";
//   ::setenv("PULSE_SERVER", sound.address().c_str(), 1);   // in-process clients
//   HostProcess host(home, args, sound.clientEnvironment()); // a child host
//   sound.unloadModule(sound.headphonesModule());           // the headphones are pulled
//   sound.stop(); sound.restart();                           // the server restarts
//
// The sinks are null sinks: they take what is played into them and have no
// ports, so a port's availability cannot change here. Every call waits for
// pactl to finish, so the server has made the change when it returns.
#include <string>
#include <vector>

#include "tests/support/SandboxProcess.h"

namespace tavro::testing {

class SoundServer {
 public:
  // Starts the server with the sink "speakers", loads "headphones" and makes
  // it the default. ok() is false when pulseaudio or pactl is not installed or
  // the server did not answer within 10 seconds.
  SoundServer();
  bool ok() const { return ok_; }

  // The server's native socket, and what PULSE_SERVER must hold for a
  // client of this server.
  std::string socketPath() const { return dir_ + "/pulse/native"; }
  std::string address() const { return "unix:" + socketPath(); }
  // The same as NAME=VALUE entries for a child's environment.
  std::vector<std::string> clientEnvironment() const { return {"PULSE_SERVER=" + address()}; }

  // Loads a null sink named `name` (a device plugged in); the index of the
  // module that holds it, or -1.
  int loadSink(const std::string& name);
  // Unloads a module by index, taking its sink away (a device unplugged).
  bool unloadModule(int index);
  bool setDefaultSink(const std::string& name);
  // The default sink's name, or "" when the server cannot be asked.
  std::string defaultSink();
  // The streams playing into the server's sinks now (sink inputs), or -1
  // when the server cannot be asked.
  int playingStreams();
  // The module that holds "headphones": what to unload to pull them. Only
  // valid until restart().
  int headphonesModule() const { return headphones_; }

  // Ends the server (SIGTERM, then SIGKILL after 5 seconds); clients lose it.
  void stop() { server_.stop(); }
  // Stops it if it runs and starts it again on the same socket, with the
  // speakers alone; true once it answers.
  bool restart();

 private:
  bool startServer();
  int pactl(const std::vector<std::string>& arguments, std::string* output = nullptr);
  std::string dir_;
  SandboxProcess server_;
  int headphones_ = -1;
  bool ok_ = false;
};

}  // namespace tavro::testing
