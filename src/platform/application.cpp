// The window application over GTK 3 and WebKitGTK 4.1: start-up, the window "main" and its web
// view with the injected scripts, navigation policy, automation and the exit request. The page
// bridge is in bridge.cpp.
#include "platform/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/base_dirs.hpp"
#include "host/open_address.hpp"
#include "platform/bridge.hpp"
#include "platform/display_guard.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"
#include "platform/scheme.hpp"
#include "platform/software_gl.hpp"

namespace platform {

using nlohmann::json;

namespace {

bool session_bus_available() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

// The folder of the page channel's module, which WebKit loads into the web process: beside an
// installed program under the library folder, in a build tree beside the program itself. Both are
// found from the program's own file, never from the environment or the working folder.
std::optional<std::string> page_channel_directory() {
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::nullopt;
    std::filesystem::path program_folder = std::filesystem::path(std::string(self, length)).parent_path();
    for (const char* relative : {VANTORELL_PAGE_CHANNEL_INSTALLED_DIR, "web-process"}) {
        std::filesystem::path folder = (program_folder / relative).lexically_normal();
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / VANTORELL_PAGE_CHANNEL_MODULE, ec)) return folder.string();
    }
    return std::nullopt;
}

void open_outside(const char* uri) {
    host::open_address(uri, [address = std::string(uri)](vantorell::Result<void> opened) {
        if (!opened) std::fprintf(stderr, "could not open %s: %s\n", address.c_str(), opened.error().c_str());
    });
}

}  // namespace

struct WindowRecord;

struct Builder::Impl : AppHandle, PluginHost {
    SetupHook setup_hook;
    WindowEventHook window_event_hook;
    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler command_handler;
    Bridge bridge{*this, plugins, command_handler};

    context::AppContext ctx;
    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool automation = false;
    bool software_gl = false;  // GL here is a software renderer: views paint without it
    bool set_up = false;       // the set-up hook has run: events and calls may be delivered
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
    host::StateRegistry registry;
    ResourceTable resource_table;
    std::atomic<bool> loop_running{false};
    std::atomic<int> exit_status{-1};

    // AppHandle
    vantorell::Result<std::filesystem::path> app_config_dir() const override {
        auto base = host::user_config_dir();
        if (!base) return vantorell::fail(base.error());
        return *base / ctx.identifier;
    }
    vantorell::Result<std::filesystem::path> data_dir() const override { return host::user_data_dir(); }
    host::StateRegistry& state() override { return registry; }
    void request_exit(int status) override;

    // PluginHost
    AppHandle& app() override { return *this; }
    ResourceTable& resources() override { return resource_table; }
    const context::AppContext& context() const override { return ctx; }
    GtkWindow* window(std::string_view label) override;
    WebKitWebView* web_view(std::string_view label) override;
    void eval_in_page(std::string_view label, std::string script) override;
    void run_on_main(std::function<void()> work) override;

    void create_window(const context::WindowConfig& config);
};

struct WindowRecord : WindowEventTarget, BridgeWindow {
    Builder::Impl* owner = nullptr;
    bool close_prevented = false;
    std::string start_page;      // the page the window opens with
    std::deque<gint64> crashes;  // when its web process ended on its own, within the last minute

    std::string_view label() const override { return name; }
    std::string page_path() const override {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!uri || !is_own_page(uri)) return "";
        std::string path(uri + std::string_view(kOwnOrigin).size());
        path = path.substr(0, path.find_first_of("?#"));
        return path;
    }
    void prevent_close() override { close_prevented = true; }
    void hide() override {
        if (window) gtk_widget_hide(GTK_WIDGET(window));
    }

    void notify(WindowEventKind kind) {
        if (owner->set_up && owner->window_event_hook) owner->window_event_hook(*owner, *this, kind);
    }
};

namespace {

// --- window events -----------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->close_prevented = false;
    record->notify(WindowEventKind::CloseRequested);
    return record->close_prevented ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<WindowRecord*>(data)->notify(WindowEventKind::Resized);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<WindowRecord*>(data)->notify(WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<WindowRecord*>(data)->notify(WindowEventKind::Unfocused);
    return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    static_cast<WindowRecord*>(data)->notify(WindowEventKind::ScaleFactorChanged);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->notify(WindowEventKind::Destroyed);
    record->window = nullptr;
    record->view = nullptr;
}

// --- the web view ------------------------------------------------------------------------

// The window never leaves the program's own pages: a clicked link (or a new-window target the
// user asked for) goes to the desktop's browser, every other foreign navigation is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_page(address) || address == "about:blank"))
        return FALSE;
    bool asked_by_user = webkit_navigation_action_is_user_gesture(action) &&
                         (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
    if (asked_by_user && host::may_open_outside(address)) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A page whose web process dies again and again (at every load, say) is not loaded without end:
// after this many ends within kCrashWindow the window says so and offers Exit instead.
constexpr std::size_t kCrashesBeforeGivingUp = 3;
constexpr gint64 kCrashWindow = 60 * G_USEC_PER_SEC;

void on_exit_clicked(GtkButton*, gpointer data) { static_cast<WindowRecord*>(data)->owner->request_exit(0); }

// Takes the web view out of the window (it stays alive, without a web process) and shows in its
// place that the page cannot be shown and how to end the program. The window is shown even if it
// was hidden: the tray icon that could reopen it was the page's, and is gone.
void show_page_lost(WindowRecord* record) {
    GtkWindow* window = record->window;
    if (!window || !record->view) return;
    g_object_ref(record->view);  // kept for the record's lifetime: the platform still names it
    gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(record->view));

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(box), 36);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), "<span size='x-large' weight='bold'>The page cannot be shown</span>");
    GtkWidget* text = gtk_label_new(
        "The part of the program that shows its page stopped three times within a minute, so it is "
        "not started again.\n\nChoose Exit to end the program, then start it again.");
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    GtkWidget* exit = gtk_button_new_with_mnemonic("_Exit");
    gtk_widget_set_halign(exit, GTK_ALIGN_CENTER);
    g_signal_connect(exit, "clicked", G_CALLBACK(on_exit_clicked), record);
    gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), exit, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);
    gtk_widget_set_can_default(exit, TRUE);
    gtk_window_set_default(window, exit);
    gtk_widget_grab_focus(exit);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
}

// The web process of a view ended on its own (a crash, the memory limit). The view would show its
// last frame for good and answer nothing; instead the window opens its start page afresh in a
// new web process, unless that has already happened too often of late. The session lived only in
// the dead page, so it is over: the page's platform resources (tray icon, menus, open files) and
// the files picked in its dialogs go with it, and the new page is told why it starts at the log-in.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* record = static_cast<WindowRecord*>(data);
    Builder::Impl& impl = *record->owner;
    impl.resource_table.close_all();
    auto scope = plugins::shared_fs_scope(impl);
    scope->picked_for_reading(record->name, {});
    scope->picked_for_writing(record->name, nullptr);

    const gint64 now = g_get_monotonic_time();
    record->crashes.push_back(now);
    while (!record->crashes.empty() && now - record->crashes.front() > kCrashWindow) record->crashes.pop_front();
    const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit";
    if (record->crashes.size() >= kCrashesBeforeGivingUp) {
        std::fprintf(stderr, "the page's web process %s, %zu times within a minute; the page is not loaded again\n",
                     how, record->crashes.size());
        show_page_lost(record);
        return;
    }
    std::fprintf(stderr, "the page's web process %s; loading the start page again\n", how);
    std::string uri = std::string(kOwnOrigin) + "/" + record->start_page + "?notice=" + kRendererStoppedNotice;
    webkit_web_view_load_uri(view, uri.c_str());
}

// The driver's quit closes the web view: in automation mode that really ends the program.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (record->owner->automation && record->window) gtk_widget_destroy(GTK_WIDGET(record->window));
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Builder::Impl*>(data);
    return impl->web_view("main");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Builder::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->ctx.product_name.c_str());
    webkit_application_info_set_version(info, impl->ctx.version.major, impl->ctx.version.minor,
                                        impl->ctx.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), impl);
}

// --- application signals -----------------------------------------------------------------

void on_startup(GApplication*, gpointer data) {
    auto* impl = static_cast<Builder::Impl*>(data);
    impl->loop_running = true;
    impl->web_context = webkit_web_context_get_default();
    register_own_scheme(impl->web_context);
    // Without its channel the page could call nothing: a broken installation, said at once.
    auto channel = page_channel_directory();
    if (!channel) {
        std::fprintf(stderr, "the page channel module %s is missing beside the program\n",
                     VANTORELL_PAGE_CHANNEL_MODULE);
        std::exit(101);
    }
    webkit_web_context_set_web_extensions_directory(impl->web_context, channel->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(impl->web_context, g_variant_new_string(kOwnPrefix));
    if (impl->automation) {
        webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
        g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl);
    }
    for (auto& plugin : impl->plugins) plugin->setup(*impl);
}

void on_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Builder::Impl*>(data);
    if (!impl->windows.empty()) {
        // A second start of the program: show the running window instead.
        for (auto& [label, record] : impl->windows)
            if (record->window) {
                gtk_widget_show(GTK_WIDGET(record->window));
                gtk_window_present(record->window);
            }
        return;
    }
    for (const auto& config : impl->ctx.windows) impl->create_window(config);
    if (impl->setup_hook) {
        if (auto done = impl->setup_hook(*impl); !done) {
            std::fprintf(stderr, "the application set-up failed: %s\n", done.error().c_str());
            std::exit(101);
        }
    }
    impl->set_up = true;
    for (const auto& config : impl->ctx.windows) {
        auto& record = impl->windows.at(config.label);
        if (config.visible) gtk_widget_show_all(GTK_WIDGET(record->window));
        if (config.focused) gtk_window_present(record->window);
        std::string uri = std::string(kOwnOrigin) + "/" + config.page;
        webkit_web_view_load_uri(record->view, uri.c_str());
    }
}

gboolean quit_now(gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<Builder::Impl*>(data)->gtk_app));
    return G_SOURCE_REMOVE;
}

}  // namespace

void Builder::Impl::create_window(const context::WindowConfig& config) {
    auto record = std::make_unique<WindowRecord>();
    record->owner = this;
    record->name = config.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge.connect(content, *record);

    // The scripts run only in pages of the program's own origin, top frame, before the page.
    const char* allow[] = {kOwnPagePattern, nullptr};
    bool first = true;
    for (auto script : ctx.injected_scripts) {
        std::string source(script);
        if (first) source = "window.__platformWindowLabel = " + json(config.label).dump() + ";\n" + source;
        first = false;
        WebKitUserScript* user_script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    // WebKit's defaults are the window's: a persistent (not private) view, no zoom keys, and
    // files dropped on the window go to the page.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    if (software_gl) {
        // Painted by WebKit on the CPU into shared memory: no GL context in the web process.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    record->start_page = config.page;
    bridge.connect_view(view, *record);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), record.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), record.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorated);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_application_add_window(gtk_app, GTK_WINDOW(window));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), record.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), record.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), record.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), record.get());
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), record.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), record.get());

    record->window = GTK_WINDOW(window);
    record->view = view;
    windows.emplace(config.label, std::move(record));
}

void Builder::Impl::request_exit(int status) {
    exit_status = status;
    if (!loop_running) {
        // Nothing left to hand the request to: end here, running the exit clean-up.
        std::exit(status);
    }
    g_main_context_invoke(nullptr, quit_now, this);
}

GtkWindow* Builder::Impl::window(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second->window;
}

WebKitWebView* Builder::Impl::web_view(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second->view;
}

void Builder::Impl::eval_in_page(std::string_view label, std::string script) {
    run_on_main([this, label = std::string(label), script = std::move(script)] {
        WebKitWebView* view = web_view(label);
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!uri || !is_own_page(uri)) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void Builder::Impl::run_on_main(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Builder::Builder() : impl_(std::make_unique<Impl>()) {
    // The groups every page has, whatever the program registers after them.
    plugin(plugins::make_app_plugin());
    plugin(plugins::make_image_plugin());
    plugin(plugins::make_menu_plugin());
    plugin(plugins::make_tray_plugin());
    plugin(plugins::make_window_plugin());
}
Builder::~Builder() = default;

Builder& Builder::setup(SetupHook hook) {
    impl_->setup_hook = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    impl_->window_event_hook = std::move(hook);
    return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    if (plugin) impl_->plugins.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
    impl_->command_handler = std::move(handler);
    return *this;
}

vantorell::Result<int> Builder::run(context::AppContext ctx) {
    Impl& impl = *impl_;
    impl.ctx = std::move(ctx);
    if (impl.ctx.windows.empty()) return vantorell::fail("the application has no window");
    apply_display_guard();
    impl.automation = automation_requested();
    if (!gtk_init_check(nullptr, nullptr)) return vantorell::fail("cannot open the display");
    impl.software_gl = renders_in_software(current_gl_facts());

    g_set_prgname(impl.ctx.product_name.c_str());
    g_set_application_name(impl.ctx.product_name.c_str());

    // One instance per user session: a second start shows the running window. Under automation,
    // or without a session bus to register on, every start is a process of its own.
    bool unique = !impl.automation && session_bus_available();
    const char* id = (unique || impl.automation) ? impl.ctx.identifier.c_str() : nullptr;
    if (id && !g_application_id_is_valid(id))
        return vantorell::fail("invalid application identifier " + impl.ctx.identifier);
    impl.gtk_app = gtk_application_new(id, unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
    if (!impl.gtk_app) return vantorell::fail("the GTK application could not be created");
    g_signal_connect(impl.gtk_app, "startup", G_CALLBACK(on_startup), &impl);
    g_signal_connect(impl.gtk_app, "activate", G_CALLBACK(on_activate), &impl);

    // The program takes no arguments: GApplication sees none.
    int status = g_application_run(G_APPLICATION(impl.gtk_app), 0, nullptr);
    impl.loop_running = false;
    if (impl.exit_status >= 0) status = impl.exit_status;
    return status;
}

}  // namespace platform
