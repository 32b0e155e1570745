#pragma once
// Whether OpenGL on this display would be a software renderer (Mesa's llvmpipe, softpipe or
// swrast). There the web view's accelerated compositing gains nothing over WebKit's own CPU
// painting, and Mesa's software drivers have crashed the web process under it, leaving the
// window frozen on its last frame; so where GL is software the view is made to paint without it.
//
// Told from facts that cost next to nothing at start-up (a look at /dev/dri, Mesa's own
// environment variables, and on X11 one extension query): no context is created and no GL
// library is loaded to read the renderer's name.
#include <string_view>

namespace platform {

struct GlFacts {
    bool software_requested = false;  // Mesa told to render in software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER)
    bool render_node = false;         // a GPU render node (/dev/dri/renderD*) exists
    bool x11 = false;                 // the display is an X11 one
    bool x_dri3 = false;              // that X server offers direct rendering (DRI3); Xvfb, Xvnc and Xdummy do not
};

bool renders_in_software(const GlFacts& facts);

// Mesa's variables as they stand in the environment.
bool mesa_software_requested(const char* always_software, const char* gallium_driver);

// The facts of the default display; call after the toolkit has opened it.
GlFacts current_gl_facts();

}  // namespace platform
