#pragma once
// The X11 + NVIDIA guard for WebKitGTK's DMA-BUF renderer.

namespace platform {

struct DisplayFacts {
    bool variable_set = false;  // WEBKIT_DISABLE_DMABUF_RENDERER present in the environment
    bool x11 = false;
    bool nvidia_loaded = false;
};

bool dmabuf_guard_applies(const DisplayFacts& facts);
DisplayFacts current_display_facts();
// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 when the guard applies. Call before WebKit starts.
void apply_display_guard();

}  // namespace platform
