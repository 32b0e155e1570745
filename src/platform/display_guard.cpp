// WebKitGTK's DMA-BUF renderer paints a blank window on X11 desktops that run the NVIDIA
// driver. The usual guard: turn that renderer off before WebKit starts, but only there, and
// never override a value the user set.
#include "platform/display_guard.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace platform {

bool dmabuf_guard_applies(const DisplayFacts& facts) {
    return !facts.variable_set && facts.x11 && facts.nvidia_loaded;
}

DisplayFacts current_display_facts() {
    DisplayFacts facts;
    facts.variable_set = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (session && *session) facts.x11 = std::string_view(session) == "x11";
    else facts.x11 = display && *display && !(wayland && *wayland);
    std::error_code ec;
    facts.nvidia_loaded = std::filesystem::exists("/proc/driver/nvidia/version", ec) ||
                          std::filesystem::exists("/sys/module/nvidia", ec);
    return facts;
}

void apply_display_guard() {
    if (dmabuf_guard_applies(current_display_facts())) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace platform
