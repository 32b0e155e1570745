// The page's process group: exit with a status, and restart. Granted to the page; no page of
// this program calls it.
#include <glib.h>

#include <unistd.h>
#include <climits>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

class ProcessPlugin final : public Plugin {
public:
    std::string_view group() const override { return "process"; }

    // Both operations answer the page before asking for the exit. `exit` takes an optional integer
    // "code" and uses 0 when it is absent.
    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        if (operation == "exit") {
            int code = 0;
            if (args.is_object() && args.contains("code")) {
                const auto& c = args["code"];
                // The range check comes before narrowing to int. For example, 2147483648 is
                // refused rather than wrapping to a negative status.
                if (!c.is_number_integer() || c.get<std::int64_t>() < INT_MIN || c.get<std::int64_t>() > INT_MAX) {
                    responder.reject(missing_arg("process", operation, "code", "an integer"));
                    return;
                }
                code = c.get<int>();
            }
            responder.resolve(nullptr);
            call.host.app().request_exit(code);
        } else if (operation == "restart") {
            // A fresh copy of this program, then the end of this one.
            char self[PATH_MAX];
            // readlink never writes a terminating NUL, so one byte is kept free for the one set
            // just below. It returns -1 on failure.
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n <= 0) {
                responder.reject("Failed to restart: the program's own path is unknown.");
                return;
            }
            self[n] = '\0';
            // The argument list holds only the program's path, so the new copy starts without this
            // run's arguments.
            gchar* argv[] = {self, nullptr};
            GError* error = nullptr;
            // A null working directory and environment let the child inherit this process's own.
            if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
                // The message is copied out before the error is freed.
                std::string text = std::string("Failed to restart: ") + error->message;
                g_error_free(error);
                responder.reject(text);
                return;
            }
            responder.resolve(nullptr);
            call.host.app().request_exit(0);
        } else {
            // Any other operation name is refused by name.
            responder.reject(not_supported("process", operation));
        }
    }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace platform::plugins
