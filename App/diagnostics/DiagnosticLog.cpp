#include "App/diagnostics/DiagnosticLog.h"

#include "Foundation/Date.h"
#include "Foundation/FileManager.h"
#include "Foundation/NSLog.h"

namespace tavro {
using namespace platform;

void appendDiagnosticLine(const std::string& fileName, const std::string& message) {
  NSLog("Tavro: " + message);
  auto documents = FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::DocumentDirectory,
                                                                   SearchPathDomainMask::UserDomainMask);
  if (documents.empty()) return;
  auto path = documents.front().URLByAppendingPathComponent(fileName).path();
  std::string line(1, '[');
  line += Date::now().description();
  line += "] ";
  line += message;
  line += '\n';
  // Opening for append with create, and writing the line in one call, keeps
  // lines from two threads whole, the first two of a new file included.
  if (auto handle = FileHandle::fileHandleForAppendingAtPath(path)) {
    handle->writeData(line);
    handle->close();
  }
}

}  // namespace tavro
