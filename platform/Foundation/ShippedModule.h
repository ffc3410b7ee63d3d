#pragma once
// The host's own modules (the desktop, the Node runtime) ship beside its
// executable, and are opened only when a run needs them.
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace platform {

// Where the module `fileName` may be, in the order looked at, for the
// executable at `executablePath`: beside it (the build tree), then in
// ../lib/tavro-host/ (an installed tree).
std::vector<std::string> shippedModuleCandidates(const std::string& executablePath, const std::string& fileName);

// Opens the first candidate beside this executable that exists, with
// dlopen's `flags`; a failure saying why (the loader's own words) when none
// exists or it cannot be opened. The handle is never closed.
Result<void*> openShippedModule(const std::string& fileName, int flags);

}  // namespace platform
