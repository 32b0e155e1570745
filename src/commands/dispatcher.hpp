#pragma once
// The command dispatcher: picks one of the 26 application commands by its exact name, decodes
// its arguments in table order, runs it at once or as a task, and answers exactly once.
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "host/responder.hpp"

namespace vantorell::commands {

enum class ArgType { String, I64, I32, Boolean };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

enum class Runs { AtOnce, Task };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    bool takes_handle;
    std::span<const ArgSpec> args;  // page arguments, in decoding order
};

// The command table, in its documented order.
std::span<const CommandSpec> command_table();

// The table entry whose name equals `name` byte for byte, or nullptr.
const CommandSpec* find_command(std::string_view name);

// Checks one argument value against its type; the text says what is wrong.
Result<void> check_argument(const nlohmann::json& value, ArgType type);

// `Invalid argument "<key>" for command "<name>": <what is wrong>.`
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view what);

// Runs one call. Not a command name: returns false and leaves `responder` untouched. Otherwise
// returns true; `get_database_path` has answered before it returns, the others
// answer later from a worker thread. `handle` must outlive every task (it is the application's).
// Members of `args` that the command does not take, `handle` among them, are ignored; `args`
// that is not an object counts as an empty one.
bool dispatch(const std::string& name, const nlohmann::json& args, host::AppHandle& handle, host::Responder responder);

}  // namespace vantorell::commands
