#pragma once
// The desktop (GTK windows and the WebKitGTK engine, the sound server and
// logind clients, with everything they pull in) is a module of its own, opened
// only when the host goes to a display: headless runs, --help and --version
// never load it.
#include <functional>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace platform {

class UIButton;

struct DesktopSetup {
  std::string home;          // the application's home: website data goes under Library/
  std::string publicFolder;  // what the app scheme serves
  std::function<void()> terminate;  // will terminate, then end the process
  bool devtools = false;            // the web inspector, and the page's console on standard error
  std::vector<std::string> openFiles{};  // absolute paths handed to the page once it has loaded
};

// What the module offers (see WebKitGTK/GtkDesktop.h for each call, and
// DesktopServices/UseDesktopServices.h for the last).
struct DesktopModule {
  bool (*openDisplay)();
  // True when a running instance was asked to show itself (and open the
  // files) and this run should end.
  bool (*handOverToRunningInstance)(const std::vector<std::string>& files);
  void (*startDesktop)(const DesktopSetup& setup);
  bool (*desktopRunning)();
  void (*desktopScreenshot)(const std::string& path, std::function<void(Result<void> written)> done);
  bool (*desktopClick)(const UIButton& button);
  void (*startDesktopServices)();
};

// The module's one exported function returns its table.
inline constexpr char kDesktopModuleEntry[] = "tavroDesktopModule";

// The module is looked for where every module of the host's is
// (shippedModuleCandidates in Foundation/ShippedModule.h).
// Opens the module beside this executable once; a failure saying why when it
// cannot be found or opened.
Result<const DesktopModule*> loadDesktopModule();
// The module when it has been opened, else nullptr.
const DesktopModule* loadedDesktopModule();

// False when no display can be reached from this environment, so that the
// automatic choice need not open the module to find that out.
bool displayMayBeReachable();

}  // namespace platform
