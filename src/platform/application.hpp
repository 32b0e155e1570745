#pragma once
// The small API through which the program builds and runs its window application. The GTK and
// WebKit code stays behind it: application.cpp (start-up, window, web view, navigation policy,
// automation), bridge.cpp (the page's messages), scheme.cpp (the program's own scheme),
// context_thread.cpp (the context's start-up thread), display_guard.cpp and software_gl.cpp
// (the renderer choices for the display), process_guard.cpp (the process's memory kept to
// itself) and the page's platform calls in plugins/.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "context/context.hpp"
#include "host/app_handle.hpp"
#include "host/responder.hpp"
#include "host/window_event.hpp"
#include "platform/plugin.hpp"

namespace platform {

// The window-event hook's view of a window and its events are the host's.
using host::WindowEventKind;
using host::WindowEventTarget;

using SetupHook = std::function<vantorell::Result<void>(AppHandle&)>;
using WindowEventHook = std::function<void(AppHandle&, WindowEventTarget&, WindowEventKind)>;
// Takes one application command call; false when the name is not a command (the caller then
// rejects it as unknown and the responder is left untouched).
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, AppHandle&, Responder)>;

// The rejection of a call whose name no command handler took.
std::string unknown_command_text(std::string_view name);

class Builder {
public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    // Plugins are set up in registration order; nullptr is ignored.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& command_handler(CommandHandler handler);

    // Runs the application with `context` on this thread until it ends; returns the exit
    // status. Fails (with the reason) when the application cannot be built or started.
    vantorell::Result<int> run(context::AppContext context);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Builds the context on a thread of its own with an 8 MiB stack while the calling thread waits.
// Ends the process with status 101 and a message on standard error when the thread cannot be
// created or the build fails.
context::AppContext build_context_on_thread(std::function<vantorell::Result<context::AppContext>()> make);

// True when the program was started with exactly one argument, "--automation".
bool automation_requested();

}  // namespace platform
