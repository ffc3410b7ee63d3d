#pragma once
// Writes the process's memory use to the memory log (kMemoryLogFile): at
// start, every 10 s, on each memory warning and whenever the web content
// process dies.
#include <memory>
#include <string>

#include "App/diagnostics/DiagnosticLog.h"
#include "App/shell/NativeExtra.h"
#include "Foundation/RunLoop.h"

namespace tavro {

class TavroMemoryProbe : public std::enable_shared_from_this<TavroMemoryProbe>, public NativeExtra<TavroMemoryProbe> {
 public:
  static constexpr const char* kLogFile = kMemoryLogFile;

  // "mode nativeExtras=ON" or "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)".
  void recordMode(bool nativeExtras);
  // Starts sampling unless the "tavro.memprobe" switch is off; once started,
  // later calls do nothing.
  void start();
  // One "mem <reason> phys=<N>MB available=<N>MB" line, started or not; safe
  // from any thread.
  void sample(const std::string& reason);
  // The memory-warning observer.
  void handleWarning();

  // The sampling timer; present once start() has succeeded, and then for good.
  std::shared_ptr<platform::Timer> timer;
};

inline constexpr double kMemorySampleInterval = 10.0;
inline constexpr const char* kMemoryProbeSwitchKey = "tavro.memprobe";

}  // namespace tavro
