#pragma once
// What a page-side platform plugin implements, and what the platform layer gives it.
//
// A page reaches a plugin through `window.platform.core.call(group, operation, args)`.
// The bridge checks the call against the page access table (platform/access.hpp) before any
// plugin sees it: only granted operations, only from the window "main", only from a page of the
// program's own scheme. A granted call is then handed to the plugin registered for its group;
// when none is registered the page gets "No handler for <group>.<operation>".
//
// Threads: setup() and handle() run on the GTK main thread. A plugin may answer later and from
// any thread: the Responder carries the answer back to the main thread itself. GTK and WebKit
// objects (window(), web_view()) may only be touched on the main thread; use
// PluginHost::run_on_main from elsewhere.
//
// Where plugins come from: src/platform/plugins/plugins.hpp declares one factory per group;
// start-up registers process, fs, dialog, clipboard and sql in that order, and the builder adds
// the always-present groups (app, image, menu, tray, window) before them. The event, path and
// webview groups of the access table have no plugin: their granted calls find none and are
// rejected.
//
// Page scripts: the core script is src/platform/scripts/core/*.js concatenated in name order;
// src/platform/scripts/{clipboard,dialog,fs,process,sql}.js are the five group scripts, injected
// after it in that order, each wrapped by the build so that it does nothing without
// `window.platform`. A missing group script is injected as that empty guard.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/responder.hpp"
#include "platform/access.hpp"

// GTK and WebKit types, named here without pulling their headers into every includer.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace context {
struct AppContext;
}

namespace platform {

// The host's application handle and call answer, as every plugin and the window layer use them.
using host::AppHandle;
using host::Responder;
using Json = nlohmann::json;

// Platform objects the page holds by number (a database connection, a menu, a tray icon, an
// image). Ids start at 1 and are never reused during a run. Thread-safe.
class ResourceTable {
public:
    using Rid = std::uint32_t;

    template <class T>
    Rid add(std::shared_ptr<T> resource) {
        std::lock_guard lock(mutex_);
        Rid rid = next_++;
        entries_.emplace(rid, Entry{std::type_index(typeid(T)), std::move(resource)});
        return rid;
    }

    // The resource, or nullptr when the id is unknown or names a resource of another type.
    template <class T>
    std::shared_ptr<T> get(Rid rid) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(rid);
        if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(it->second.value);
    }

    // Releases the table's reference; false when the id is unknown.
    bool close(Rid rid) {
        std::shared_ptr<void> released;  // destroyed after the lock is given back
        std::lock_guard lock(mutex_);
        auto it = entries_.find(rid);
        if (it == entries_.end()) return false;
        released = std::move(it->second.value);
        entries_.erase(it);
        return true;
    }

    // Releases every resource: those of a page that is gone.
    void close_all() {
        std::unordered_map<Rid, Entry> released;  // destroyed after the lock is given back
        std::lock_guard lock(mutex_);
        released.swap(entries_);
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    mutable std::mutex mutex_;
    Rid next_ = 1;
    std::unordered_map<Rid, Entry> entries_;
};

// The running application as plugins see it.
class PluginHost {
public:
    virtual ~PluginHost() = default;

    virtual AppHandle& app() = 0;
    virtual ResourceTable& resources() = 0;
    // Identity, window table, default window icon.
    virtual const context::AppContext& context() const = 0;

    // The window and web view with this label, or nullptr. Main thread only.
    virtual GtkWindow* window(std::string_view label) = 0;
    virtual WebKitWebView* web_view(std::string_view label) = 0;

    // Runs `script` in the page of the window `label` (ignored when there is none, or when that
    // page is not one of the program's own). Any thread; the script runs on the main thread.
    virtual void eval_in_page(std::string_view label, std::string script) = 0;
    // Runs `work` on the GTK main thread soon (also when called from it).
    virtual void run_on_main(std::function<void()> work) = 0;
};

// Where a page call came from. Valid for the duration of handle(); copy what you keep.
struct CallContext {
    std::string window_label;  // "main"
    std::string page_uri;      // e.g. "vantorell://localhost/index.html"
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    PluginHost& host;
};

class Plugin {
public:
    virtual ~Plugin() = default;

    // The group this plugin serves: "sql", "fs", "dialog", ... (as in platform/access.hpp).
    virtual std::string_view group() const = 0;

    // Once, on the main thread, in registration order, after GTK is up and before the window
    // exists.
    virtual void setup(PluginHost&) {}

    // One granted call. Must answer through `responder` exactly once, now or later.
    virtual void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) = 0;
};

}  // namespace platform
