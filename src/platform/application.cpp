// The window application over GTK 3 and WebKitGTK 4.1: start-up, the window "main" and its web
// view, the page bridge, navigation policy, automation and the exit request.
#include "platform/application.hpp"

#include <gtk/gtk.h>
#include <simdjson.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "platform/access.hpp"
#include "platform/base_dirs.hpp"
#include "platform/display_guard.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scheme.hpp"

namespace platform {

using nlohmann::json;

std::string unknown_command_text(std::string_view name) { return "Unknown command \"" + std::string(name) + "\"."; }

namespace {

constexpr const char* kMessageHandler = "vantorell";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A member of a page's message that must be a string; "" when it is missing or of another type
// (json::value() would throw for a member of the wrong type).
std::string string_member(const json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool session_bus_available() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

// Addresses that a clicked link may hand to the desktop's browser or mail program.
bool opens_outside(std::string_view uri) {
    return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:");
}

void open_outside(const char* uri) {
    // Not through a shell: the address is one argument of the launcher.
    const char* argv[] = {"xdg-open", uri, nullptr};
    GError* error = nullptr;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "could not open %s: %s\n", uri, error->message);
        g_error_free(error);
    }
}

// Hands the answer of one bridge message back to the page, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    bool ok;
    json payload;  // the answer, or the error text
};

// The answer as a page value. A text (most answers, a record listing among them) becomes a page
// string straight from its bytes: it is neither escaped into JSON text here nor parsed again in
// the page, which for a listing of thousands of records is most of what the bridge would cost.
// Other values are small and go through JSON, as the page would read them.
JSCValue* page_value(JSCContext* js, const json& payload) {
    if (payload.is_string()) {
        const auto& text = payload.get_ref<const std::string&>();
        // Text that is not UTF-8 gets the same replacement characters as the JSON form below.
        if (simdjson::validate_utf8(text.data(), text.size())) {
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
            g_bytes_unref(bytes);
            return value;
        }
    }
    return jsc_value_new_from_json(js, payload.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

gboolean deliver_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    JSCValue* answer;
    if (pending->ok) {
        // {ok: true, value}: an object of the page's own, not a text to parse.
        answer = jsc_value_new_object(pending->js, nullptr, nullptr);
        JSCValue* ok = jsc_value_new_boolean(pending->js, TRUE);
        JSCValue* value = page_value(pending->js, pending->payload);
        jsc_value_object_set_property(answer, "ok", ok);
        jsc_value_object_set_property(answer, "value", value);
        g_object_unref(value);
        g_object_unref(ok);
    } else {
        // A refusal stays the JSON text {"ok": false, "error": "<text>"}: the one answer that any
        // page, ours or not, gets from a malformed or refused message.
        json envelope{{"ok", false}, {"error", std::move(pending->payload)}};
        answer = jsc_value_new_string(pending->js, envelope.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    }
    webkit_script_message_reply_return_value(pending->reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->js);
    delete pending;
    return G_SOURCE_REMOVE;
}

// The page's core script reads {ok: true, value} as an object, or the text
// {"ok": false, "error": "<text>"}.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    return Responder([reply, js](bool ok, json payload) {
        g_main_context_invoke(nullptr, deliver_reply, new PendingReply{reply, js, ok, std::move(payload)});
    });
}

}  // namespace

struct WindowRecord;

struct Builder::Impl : AppHandle, PluginHost {
    SetupHook setup_hook;
    WindowEventHook window_event_hook;
    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler command_handler;

    context::AppContext ctx;
    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool automation = false;
    bool set_up = false;  // the set-up hook has run: events and calls may be delivered
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
    StateRegistry registry;
    ResourceTable resource_table;
    std::atomic<bool> loop_running{false};
    std::atomic<int> exit_status{-1};

    // AppHandle
    vantorell::Result<std::filesystem::path> app_config_dir() const override {
        auto base = user_config_dir();
        if (!base) return vantorell::fail(base.error());
        return *base / ctx.identifier;
    }
    vantorell::Result<std::filesystem::path> data_dir() const override { return user_data_dir(); }
    StateRegistry& state() override { return registry; }
    void request_exit(int status) override;

    // PluginHost
    AppHandle& app() override { return *this; }
    ResourceTable& resources() override { return resource_table; }
    const context::AppContext& context() const override { return ctx; }
    GtkWindow* window(std::string_view label) override;
    WebKitWebView* web_view(std::string_view label) override;
    void eval_in_page(std::string_view label, std::string script) override;
    void run_on_main(std::function<void()> work) override;

    Plugin* plugin_for(std::string_view group) {
        for (auto& p : plugins)
            if (p->group() == group) return p.get();
        return nullptr;
    }

    void create_window(const context::WindowConfig& config);
    void handle_message(WindowRecord& record, const std::string& text, Responder responder);
};

struct WindowRecord : WindowEventTarget {
    Builder::Impl* owner = nullptr;
    std::string name;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool close_prevented = false;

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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    Responder responder = responder_for(reply, jsc_value_get_context(value));
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    // Any page may post anything here: nothing it sends may throw through WebKit's C frames.
    try {
        record->owner->handle_message(*record, text, responder);
    } catch (const std::exception&) {
        responder.reject("Malformed call to the platform.");
    }
    return TRUE;  // answered now or later through the responder
}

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
    if (asked_by_user && opens_outside(address)) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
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
    webkit_application_info_set_version(info, impl->ctx.version.major, impl->ctx.version.minor, impl->ctx.version.patch);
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
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), record.get());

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

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), record.get());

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

void Builder::Impl::handle_message(WindowRecord& record, const std::string& text, Responder responder) {
    // The message handler exists in every page the view shows; only the program's own pages in
    // the window "main" may use it.
    const char* uri = record.view ? webkit_web_view_get_uri(record.view) : nullptr;
    bool own_page = uri && is_own_page(uri);

    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        responder.reject("Malformed call to the platform.");
        return;
    }
    std::string kind = string_member(message, "kind");
    json args = message.contains("args") ? message["args"] : json::object();

    if (kind == "invoke") {
        if (!own_page || record.name != kGrantedWindowLabel) {
            responder.reject("Not allowed: this page may not call the program's commands");
            return;
        }
        if (!message.contains("name") || !message["name"].is_string()) {
            responder.reject("Malformed call to the platform.");
            return;
        }
        std::string name = message["name"].get<std::string>();
        if (!command_handler || !command_handler(name, args, *this, responder))
            responder.reject(unknown_command_text(name));
        return;
    }
    if (kind == "call") {
        std::string group = message.contains("group") && message["group"].is_string() ? message["group"].get<std::string>() : "";
        std::string operation = message.contains("operation") && message["operation"].is_string()
                                    ? message["operation"].get<std::string>()
                                    : "";
        if (!page_call_allowed(group, operation, record.name, own_page)) {
            responder.reject(refusal_text(group, operation));
            return;
        }
        if (group == "resources" && operation == "close") {
            if (!args.contains("rid") || !args["rid"].is_number_unsigned()) {
                responder.reject("Invalid resource id.");
                return;
            }
            if (resource_table.close(args["rid"].get<ResourceTable::Rid>())) responder.resolve(nullptr);
            else responder.reject("Unknown resource id.");
            return;
        }
        Plugin* plugin = plugin_for(group);
        if (!plugin) {
            responder.reject("No handler for " + group + "." + operation);
            return;
        }
        CallContext call{record.name, uri ? uri : "", record.window, record.view, *this};
        try {
            plugin->handle(operation, args, call, responder);
        } catch (const std::exception& e) {
            responder.reject(group + "." + operation + " failed: " + e.what());
        }
        return;
    }
    responder.reject("Malformed call to the platform.");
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
    plugin(plugins::make_event_plugin());
    plugin(plugins::make_image_plugin());
    plugin(plugins::make_menu_plugin());
    plugin(plugins::make_path_plugin());
    plugin(plugins::make_tray_plugin());
    plugin(plugins::make_webview_plugin());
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

    g_set_prgname(impl.ctx.product_name.c_str());
    g_set_application_name(impl.ctx.product_name.c_str());

    // One instance per user session: a second start shows the running window. Under automation,
    // or without a session bus to register on, every start is a process of its own.
    bool unique = !impl.automation && session_bus_available();
    const char* id = (unique || impl.automation) ? impl.ctx.identifier.c_str() : nullptr;
    if (id && !g_application_id_is_valid(id)) return vantorell::fail("invalid application identifier " + impl.ctx.identifier);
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
