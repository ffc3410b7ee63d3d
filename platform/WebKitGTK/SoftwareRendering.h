#pragma once
// A machine without a GPU (no DRM render node) would run every GL path on the
// software rasterizer: the page's compositing in the web process, and in the
// host's own process the toolkit's GL set-up and the engine's DMA-BUF renderer,
// each loading the rasterizer and starting a thread per core on the way to the
// first load. Without a GPU the desktop draws without GL instead.

#include <webkit2/webkit2.h>

namespace platform {

// Whether the machine has a DRM render node; looked up once.
bool gpuRenderNodePresent();

// Before the toolkit starts: without a GPU, turns the toolkit's GL and the
// engine's DMA-BUF renderer off (GDK_GL=disable,
// WEBKIT_DISABLE_DMABUF_RENDERER=1) and tells the engine there is no render
// node (WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null), unless the user has set any
// of them.
void drawWithoutGLWhereThereIsNoGPU();

// Without a GPU, a page's settings draw it without compositing.
void drawPagesWithoutCompositingWhereThereIsNoGPU(WebKitSettings* settings);

}  // namespace platform
