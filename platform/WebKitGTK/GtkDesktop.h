#pragma once
// The desktop: real windows for the UIKit tree and desktop events as platform
// events. One desktop window per window scene; each UIWindow of the scene is a
// layer in it, stacked by window level; views are placed at their frames, a
// WKWebView shows its WebKitWebView and a UIButton is a GTK button. Focus in
// and out become and resign active, minimising and restoring enter the
// background and the foreground, closing the window terminates, and the
// system's low-memory warnings are memory warnings.
#include <functional>
#include <string>
#include <vector>

#include "Device/DesktopModule.h"
#include "Foundation/Result.h"

namespace platform {

class UIButton;

// Connects to the display; false when there is none.
bool openDisplay();

// Installs the real web engine, runs the main loop on GLib and starts
// following the window tree. After openDisplay(), before the first scene
// connects (the delegate may have finished launching already).
void startDesktop(const DesktopSetup& setup);
bool desktopRunning();
// Brings the first desktop window to the front, as a second launch asks.
void presentDesktopWindow();
// Hands files to the app's page once it has loaded (a later launch's, or
// the controls').
void openInDesktopPage(const std::vector<std::string>& paths);

// Writes a PNG of the first window scene's desktop window once what is on show
// has loaded and been drawn, then calls `done` with the outcome.
void desktopScreenshot(const std::string& path, std::function<void(Result<void> written)> done);
// Clicks the button's desktop widget as a user would; false when it has none.
bool desktopClick(const UIButton& button);

}  // namespace platform
