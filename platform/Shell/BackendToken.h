#pragma once
// The secret of this run that the app's backend asks of its callers: the host
// hands it to the backend's environment, and the shell to the app's own
// documents (window.tavro.backendToken), so that another local process, or
// another user's, cannot read what the backend serves.
#include <string>

namespace platform {

// 128 random bits as 32 lowercase hexadecimal digits, the same for the whole
// run; made at the first call, from any thread.
const std::string& backendToken();

}  // namespace platform
