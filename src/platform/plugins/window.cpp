// The page's window group: the list of windows, show and close, and read-only questions about
// a window. A close is a real close request, the same as the title bar's button, so the
// window-event hook decides whether the window hides or closes. Hiding a window and setting its
// title are not granted to the page; the bridge refuses them before they get here.
#include <gtk/gtk.h>

#include "context/context.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

// One monitor as the page sees it. A null monitor, for example no primary monitor, gives JSON
// null.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // GDK gives the geometry in logical pixels, and the whole-number scale converts it. Example:
    // 1920×1080 at scale 2 is reported as 3840×2160, and an x of 1920 as 3840.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // Positions and sizes in physical pixels, as the page's API reports them.
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
                {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
                {"scaleFactor", scale}};
}

// False when the window has no GdkWindow yet, that is, before it is realized.
bool has_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & flag);
}

class WindowPlugin final : public Plugin {
public:
    std::string_view group() const override { return "window"; }

    // Three kinds of operation: listing windows; display questions that need no window; and
    // operations on one window, named by "label" or else the caller's own.
    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        if (operation == "get_all_windows") {
            Json windows = Json::array();
            // Lists only configured windows the host has now; one not yet made, or already closed,
            // is left out.
            for (const auto& w : call.host.context().windows)
                if (call.host.window(w.label)) windows.push_back({{"label", w.label}});
            responder.resolve(std::move(windows));
            return;
        }
        if (operation == "available_monitors" || operation == "primary_monitor" || operation == "monitor_from_point" ||
            operation == "cursor_position") {
            GdkDisplay* display = gdk_display_get_default();
            if (operation == "available_monitors") {
                Json monitors = Json::array();
                for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
                    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
                responder.resolve(std::move(monitors));
            } else if (operation == "primary_monitor") {
                responder.resolve(monitor_json(gdk_display_get_primary_monitor(display)));
            } else if (operation == "monitor_from_point") {
                // A missing or non-number coordinate counts as 0; fractions are cut toward zero
                // before GDK finds the monitor.
                auto number = [&](const char* key) {
                    return args.is_object() && args.contains(key) && args[key].is_number() ? args[key].get<double>()
                                                                                           : 0.0;
                };
                responder.resolve(monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(number("x")),
                                                                                static_cast<int>(number("y")))));
            } else {
                // Reports the coordinates as GDK gives them, with no scale applied; without a
                // pointer device the answer is (0, 0).
                GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
                int x = 0, y = 0;
                if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
                responder.resolve(Json{{"x", x}, {"y", y}});
            }
            return;
        }

        // Without a label, the call acts on the window it came from.
        std::string label = text_arg(args, "label").value_or(call.window_label);
        GtkWindow* window = call.host.window(label);
        if (!window) {
            // Json's dump quotes and escapes the label in the message.
            responder.reject("No window labelled " + Json(label).dump() + ".");
            return;
        }
        GtkWidget* widget = GTK_WIDGET(window);
        // The whole-number scale the size and position answers below are multiplied by.
        const int scale = gtk_widget_get_scale_factor(widget);

        if (operation == "show") {
            // show maps a hidden window; present then raises it and asks for focus.
            gtk_widget_show(widget);
            gtk_window_present(window);
            responder.resolve(nullptr);
        } else if (operation == "close") {
            // Answer first: the close may end the application before another turn of the loop.
            responder.resolve(nullptr);
            // Emits delete-event, as the title bar's button does.
            gtk_window_close(window);
        } else if (operation == "toggle_maximize") {
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            responder.resolve(nullptr);
        } else if (operation == "is_visible") {
            responder.resolve(static_cast<bool>(gtk_widget_get_visible(widget)));
        } else if (operation == "is_maximized") {
            responder.resolve(static_cast<bool>(gtk_window_is_maximized(window)));
        } else if (operation == "is_minimized") {
            responder.resolve(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
        } else if (operation == "is_fullscreen") {
            responder.resolve(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
        } else if (operation == "is_always_on_top") {
            responder.resolve(has_state(window, GDK_WINDOW_STATE_ABOVE));
        } else if (operation == "is_focused") {
            responder.resolve(static_cast<bool>(gtk_window_is_active(window)));
        } else if (operation == "is_decorated") {
            responder.resolve(static_cast<bool>(gtk_window_get_decorated(window)));
        } else if (operation == "is_resizable" || operation == "is_maximizable") {
            // Maximizable is answered by resizability: a window that cannot be resized counts as
            // not maximizable.
            responder.resolve(static_cast<bool>(gtk_window_get_resizable(window)));
        } else if (operation == "is_minimizable") {
            // Always true: no shown call can turn minimizing off.
            responder.resolve(true);
        } else if (operation == "is_closable") {
            responder.resolve(static_cast<bool>(gtk_window_get_deletable(window)));
        } else if (operation == "is_enabled") {
            responder.resolve(static_cast<bool>(gtk_widget_is_sensitive(widget)));
        } else if (operation == "inner_size" || operation == "outer_size") {
            int width = 0, height = 0;
            GdkWindow* gdk = gtk_widget_get_window(widget);
            // The frame extents include the window manager's decorations. Without a GdkWindow,
            // outer_size falls back to gtk_window_get_size, the same as inner_size.
            if (operation == "outer_size" && gdk) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                width = frame.width;
                height = frame.height;
            } else {
                gtk_window_get_size(window, &width, &height);
            }
            responder.resolve(Json{{"width", width * scale}, {"height", height * scale}});
        } else if (operation == "inner_position" || operation == "outer_position") {
            int x = 0, y = 0;
            if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
                if (operation == "outer_position") {
                    GdkRectangle frame;
                    gdk_window_get_frame_extents(gdk, &frame);
                    x = frame.x;
                    y = frame.y;
                } else {
                    // The origin of the window's own area in root-window coordinates, inside any
                    // frame.
                    gdk_window_get_origin(gdk, &x, &y);
                }
            }
            // A window not yet realized reports (0, 0).
            responder.resolve(Json{{"x", x * scale}, {"y", y * scale}});
        } else if (operation == "scale_factor") {
            // A number, as the other answers about scale are; the GTK scale is always whole.
            responder.resolve(static_cast<double>(scale));
        } else if (operation == "title") {
            const char* title = gtk_window_get_title(window);
            responder.resolve(title ? title : "");
        } else if (operation == "theme") {
            gboolean dark = FALSE;
            // Reads the prefer-dark setting, not how the current theme actually looks.
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            responder.resolve(dark ? "dark" : "light");
        } else if (operation == "current_monitor") {
            GdkWindow* gdk = gtk_widget_get_window(widget);
            // Null when the window is not realized.
            responder.resolve(gdk ? monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk))
                                  : Json(nullptr));
        } else {
            responder.reject(not_supported("window", operation));
        }
    }
};

}  // namespace

// A new window group; it keeps no state between calls.
std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace platform::plugins
