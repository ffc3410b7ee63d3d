#pragma once
#include <string>
#include <vector>

#include "Device/Device.h"
#include "Foundation/Result.h"

namespace platform {

// Real windows and the real web engine, or the headless model. Automatic
// takes the windows when a display can be opened.
enum class DisplayMode { Automatic, GUI, Headless };

struct HostOptions {
  std::string resources;
  std::string home;
  bool console = false;
  bool devtools = false;
  LifecycleDelivery lifecycle = LifecycleDelivery::Both;
  DisplayMode display = DisplayMode::Automatic;
  bool help = false;
  bool version = false;
  // Operands: the files to hand to the page, absolute, each an existing
  // regular file; those that are not, as given, are in `skipped`.
  std::vector<std::string> files;
  std::vector<std::string> skipped;
};

// Parses the command line (a value as the next argument or after `=`, `--`
// ending the options); a failure saying why on an unknown option, a missing
// value, a value given to a flag or an operand that is a URI of another
// scheme than file://. The resources default to the bundled example beside
// the executable (or, installed, in PREFIX/share/tavro-host/Resources); the
// home stays empty when not given, since its default follows the
// application's id (defaultHome). Both folders come back absolute, a relative
// one taken from the working directory.
Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments);
// Written from the same table the parser reads.
std::string hostUsage();
// $XDG_DATA_HOME/<appId>, or ~/.local/share/<appId>. The bundled example's
// home was .../tavro before applications had ids of their own: where that
// folder is there, the example keeps it, with its defaults and logs.
std::string defaultHome(const std::string& appId);

}  // namespace platform
