// When the web view is made to paint without GL: the rule over the display's facts, and Mesa's
// own variables read the way Mesa reads them.
#include <gtest/gtest.h>

#include "platform/software_gl.hpp"

namespace {

using platform::GlFacts;

TEST(SoftwareGl, PaintsWithoutGlWhereMesaWouldRenderInSoftware) {
    struct Case {
        const char* what;
        GlFacts facts;
        bool software;
    };
    // By these cases, a true first fact means software whatever the rest, a false second fact
    // means software, and with the first two passing, a true third fact with a false fourth one
    // also means software.
    const Case cases[] = {
        {"X11 desktop with a GPU and DRI3", {false, true, true, true}, false},
        {"Wayland desktop with a GPU", {false, true, false, false}, false},
        {"no render node (a VM, a container)", {false, false, true, true}, true},
        {"no render node on Wayland", {false, false, false, false}, true},
        {"an X server without DRI3 (Xvfb, Xvnc) on a machine with a GPU", {false, true, true, false}, true},
        {"Mesa told to render in software", {true, true, true, true}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::renders_in_software(c.facts), c.software) << c.what;
}

TEST(SoftwareGl, ReadsMesasVariablesAsMesaDoes) {
    struct Case {
        const char* always_software;
        const char* gallium_driver;
        bool requested;
    };
    // Null, empty, 0 and false do not ask for software; 1 and true do; a Gallium driver of
    // llvmpipe, softpipe or swrast asks for it whatever the first variable says, as the last case
    // shows.
    const Case cases[] = {
        {nullptr, nullptr, false},    {"", nullptr, false},        {"0", nullptr, false},
        {"false", nullptr, false},    {"1", nullptr, true},        {"true", nullptr, true},
        {nullptr, "llvmpipe", true},  {nullptr, "softpipe", true}, {nullptr, "swrast", true},
        {nullptr, "radeonsi", false}, {nullptr, "iris", false},    {"0", "llvmpipe", true},
    };
    // Null texts are printed as (unset), since streaming a null char pointer is undefined
    // behaviour.
    for (const auto& c : cases)
        EXPECT_EQ(platform::mesa_software_requested(c.always_software, c.gallium_driver), c.requested)
            << (c.always_software ? c.always_software : "(unset)") << " / "
            << (c.gallium_driver ? c.gallium_driver : "(unset)");
}

}  // namespace
