// WebKitGTK's DMA-BUF renderer (the default since 2.42) paints a blank window on desktops that
// run NVIDIA's proprietary driver: it cannot allocate its GBM buffers there ("Failed to create
// GBM buffer of size WxH"), so the page never shows. WebKit bug
// https://bugs.webkit.org/show_bug.cgi?id=261874 (WebKit's own NVIDIA check,
// https://bugs.webkit.org/show_bug.cgi?id=262607, does not catch every driver setup). The usual
// guard: turn that renderer off before WebKit starts, only on X11 with the NVIDIA module loaded,
// and never over a value the user set (WEBKIT_DISABLE_DMABUF_RENDERER=0 turns it back on).
//
// It can go once the WebKitGTK we run on draws there by itself: start the program with
// WEBKIT_DISABLE_DMABUF_RENDERER=0 on an X11 desktop with the NVIDIA driver and see the page.
#include "platform/display_guard.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace platform {

bool dmabuf_guard_applies(const DisplayFacts& facts) { return !facts.variable_set && facts.x11 && facts.nvidia_loaded; }

DisplayFacts current_display_facts() {
    DisplayFacts facts;
    facts.variable_set = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (session && *session) facts.x11 = std::string_view(session) == "x11";
    else facts.x11 = display && *display && !(wayland && *wayland);
    std::error_code ec;
    facts.nvidia_loaded =
        std::filesystem::exists("/proc/driver/nvidia/version", ec) || std::filesystem::exists("/sys/module/nvidia", ec);
    return facts;
}

void apply_display_guard() {
    if (dmabuf_guard_applies(current_display_facts())) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace platform
