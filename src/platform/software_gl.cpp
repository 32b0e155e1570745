#include "platform/software_gl.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {

bool renders_in_software(const GlFacts& facts) {
    if (facts.software_requested || !facts.render_node) return true;
    // An X server without DRI3 leaves Mesa's GLX and EGL on X11 to its software driver, whatever
    // GPU the machine has.
    return facts.x11 && !facts.x_dri3;
}

bool mesa_software_requested(const char* always_software, const char* gallium_driver) {
    // Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean: set and not false.
    if (always_software && *always_software) {
        std::string value(always_software);
        if (value != "0" && value != "false" && value != "no" && value != "n" && value != "f") return true;
    }
    if (gallium_driver) {
        std::string_view driver(gallium_driver);
        if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast") return true;
    }
    return false;
}

GlFacts current_gl_facts() {
    GlFacts facts;
    facts.software_requested =
        mesa_software_requested(std::getenv("LIBGL_ALWAYS_SOFTWARE"), std::getenv("GALLIUM_DRIVER"));
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) {
            facts.render_node = true;
            break;
        }
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        facts.x11 = true;
        int opcode = 0, event = 0, error = 0;
        facts.x_dri3 = XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error);
    }
    return facts;
}

}  // namespace platform
