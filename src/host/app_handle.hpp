#pragma once
// What a command sees of the running application: its state registry, base-directory
// resolution and the exit request. The GTK application implements it; tests give their own.
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "host/state_registry.hpp"

namespace host {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The per-user configuration directory joined with the application identifier.
    virtual vantorell::Result<std::filesystem::path> app_config_dir() const = 0;
    // The per-user data directory itself (no identifier).
    virtual vantorell::Result<std::filesystem::path> data_dir() const = 0;

    virtual StateRegistry& state() = 0;

    // Asks the event loop to end the application with this exit status.
    virtual void request_exit(int status) = 0;
};

}  // namespace host
