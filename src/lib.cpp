// The program's frame: assembles the window application and gives the main thread to its loop.
#include "lib.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "context/context.hpp"
#include "host/window_close.hpp"
#include "platform/application.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/process_guard.hpp"
#include "store/migrations.hpp"

namespace vantorell_lib {

void run() {
    if (auto guarded = platform::guard_process_memory(); !guarded)
        std::fprintf(stderr, "warning: %s\n", guarded.error().c_str());
    namespace plugins = platform::plugins;
    platform::Builder builder;
    builder.setup(host::register_app_state)
        .on_window_event(host::on_window_event)
        .plugin(plugins::make_process_plugin())
        .plugin(plugins::make_fs_plugin())
        .plugin(plugins::make_dialog_plugin())
        .plugin(plugins::make_clipboard_plugin())
        .plugin(plugins::make_sql_plugin(vantorell::store::get_database_path))
        .command_handler(vantorell::commands::dispatch);

    context::AppContext context = platform::build_context_on_thread(context::make_context);

    auto status = builder.run(std::move(context));
    if (!status) {
        std::fprintf(stderr, "failed to start the application: %s\n", status.error().c_str());
        std::exit(101);
    }
    // Command tasks may still be running on detached workers; ending without running static
    // destructors keeps them from touching torn-down objects in the last moments.
    std::fflush(nullptr);
    std::_Exit(*status);
}

}  // namespace vantorell_lib
