// loadNodeRuntime() where the runtime, or a test's stand-in for it, is
// linked in: nothing to open.
#include "App/backend/NodeRuntimeLoader.h"

namespace tavro {

platform::Result<NodeRuntimeCall> loadNodeRuntime() { return &runNodeRuntime; }

}  // namespace tavro
