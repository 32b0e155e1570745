// The window-close rule and the display guard.
#include "host/window_close.hpp"

#include <gtest/gtest.h>

#include "platform/display_guard.hpp"
#include "support/test_app.hpp"

namespace {

using host::WindowEventKind;

// Records whether the close was prevented and whether the window was hidden; the page path is set
// per case, and the label is fixed.
struct FakeWindow : host::WindowEventTarget {
    std::string page = "/application.html";
    bool prevented = false;
    bool hidden = false;
    std::string_view label() const override { return "main"; }
    std::string page_path() const override { return page; }
    void prevent_close() override { prevented = true; }
    void hide() override { hidden = true; }
};

TEST(WindowClose, FlagDecidesBetweenHideAndClose) {
    struct Case {
        bool exit_on_close;
        WindowEventKind kind;
        const char* page;
        bool hides;
    };
    // Only a close request hides, and only when exit_on_close is false and the page is not
    // /index.html; every other event kind leaves the window alone.
    const Case cases[] = {
        {false, WindowEventKind::CloseRequested, "/application.html", true},
        {true, WindowEventKind::CloseRequested, "/application.html", false},
        // The first-run page has no way to show a hidden window again: there a close closes.
        {false, WindowEventKind::CloseRequested, "/index.html", false},
        // A page that is not the program's own is not the first-run page.
        {false, WindowEventKind::CloseRequested, "", true},
        {false, WindowEventKind::Resized, "/application.html", false},
        {false, WindowEventKind::Focused, "/application.html", false},
        {false, WindowEventKind::Unfocused, "/application.html", false},
        {false, WindowEventKind::ScaleFactorChanged, "/application.html", false},
        {false, WindowEventKind::Destroyed, "/application.html", false},
    };
    for (const auto& c : cases) {
        // A fresh app for each case, so exit_on_close starts false as register_app_state leaves
        // it.
        testing_support::TestApp app;
        ASSERT_TRUE(host::register_app_state(app).has_value());
        // try_get answers a pointer, null when no LockedAppState was registered.
        auto locked = app.state().try_get<host::LockedAppState>();
        ASSERT_NE(locked, nullptr);
        EXPECT_FALSE(locked->state.exit_on_close) << "starts false";
        locked->state.exit_on_close = c.exit_on_close;
        FakeWindow window;
        window.page = c.page;
        host::on_window_event(app, window, c.kind);
        // Hiding and preventing the close go together: a hidden window always had its close
        // stopped, and a close that goes through does neither.
        EXPECT_EQ(window.prevented, c.hides) << static_cast<int>(c.kind) << " " << c.page;
        EXPECT_EQ(window.hidden, c.hides) << static_cast<int>(c.kind) << " " << c.page;
    }
}

TEST(WindowClose, TheLockIsFreeAfterEveryEvent) {
    testing_support::TestApp app;
    ASSERT_TRUE(host::register_app_state(app).has_value());
    FakeWindow window;
    host::on_window_event(app, window, WindowEventKind::CloseRequested);
    auto locked = app.state().try_get<host::LockedAppState>();
    // try_lock succeeds only if on_window_event released the mutex; it is unlocked again because
    // try_lock took it.
    EXPECT_TRUE(locked->mutex.try_lock());
    locked->mutex.unlock();
}

TEST(DisplayGuard, OnlyX11WithNvidiaAndNoUserValue) {
    struct Case {
        platform::DisplayFacts facts;
        bool applies;
    };
    // Of the five combinations only one applies; each other case turns one or two of the facts the
    // other way.
    const Case cases[] = {
        {{false, true, true}, true},   {{true, true, true}, false},    {{false, false, true}, false},
        {{false, true, false}, false}, {{false, false, false}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::dmabuf_guard_applies(c.facts), c.applies)
            << c.facts.variable_set << c.facts.x11 << c.facts.nvidia_loaded;
}

}  // namespace
