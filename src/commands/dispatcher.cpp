/*
 * Runs the application's commands from a fixed table in which each entry pairs a CommandSpec with
 * a runner generated from its body function's signature. dispatch finds the entry by exact name
 * and either runs it on the calling thread or hands a copy of the arguments to spawn_task. In both
 * cases run_and_answer calls the runner and turns its Result, or any exception, into one resolve
 * or reject on the responder. The runner decodes the page arguments in key order, supplies the
 * AppHandle from the call, calls the body, converts its return value to JSON and overwrites the
 * decoded strings. Compile-time checks tie each key list to its body's parameters.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/commands.hpp"
#include "commands/task_runtime.hpp"
#include "crypto/cipher.hpp"
#include "secret/wipe.hpp"

namespace vantorell::commands {
namespace {

using host::AppHandle;
using nlohmann::json;

// --- argument decoding -------------------------------------------------------------------

template <class T>
constexpr ArgType arg_type_of() {
    // A body parameter type outside these four fails the static_assert, so an unsupported
    // signature cannot compile into the table.
    if constexpr (std::is_same_v<T, std::string>) return ArgType::String;
    else if constexpr (std::is_same_v<T, std::int64_t>) return ArgType::I64;
    else if constexpr (std::is_same_v<T, std::int32_t>) return ArgType::I32;
    else {
        static_assert(std::is_same_v<T, bool>);
        return ArgType::Boolean;
    }
}

// Whole numbers only as written without fraction or exponent: the JSON reader keeps those as
// integers, everything else (5.0, 1e3, and integers too large for 64 bits) as floating point.
Result<std::int64_t> whole_number(const json& value, std::int64_t low, std::int64_t high, const char* range) {
    // Only negative whole numbers reach this branch in practice, because the reader stores
    // non-negative ones as unsigned, so both bounds are checked here.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        auto n = value.get<std::int64_t>();
        if (n < low || n > high) return fail(std::string("out of the ") + range + " range");
        return n;
    }
    // An unsigned value is never below `low`, so only `high` is checked. For example, 3000000000
    // against the 32-bit range is above 2147483647 and fails.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(high)) return fail(std::string("out of the ") + range + " range");
        return static_cast<std::int64_t>(n);
    }
    // Covers 5.0 and 1e3 as well as integers wider than 64 bits, which the reader also keeps as
    // floating point.
    if (value.is_number_float()) return fail("expected a whole number without fraction or exponent");
    return fail("expected a number");
}

// The error texts returned here become the `what` part of invalid_argument_text, both during a run
// and in check_argument.
template <class T>
Result<T> decode(const json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return fail("expected a string");
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return fail("expected true or false");
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return whole_number(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                            "signed 64-bit");
    } else {
        static_assert(std::is_same_v<T, std::int32_t>);
        // The bounds passed here are the 32-bit limits, so the narrowing cast below cannot lose
        // bits.
        auto n = whole_number(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                              "signed 32-bit");
        // The error is rewrapped because a Result of int64 cannot be returned as a Result of
        // int32.
        if (!n) return fail(n.error());
        return static_cast<std::int32_t>(*n);
    }
}

// --- answers -----------------------------------------------------------------------------

template <class R>
Result<json> to_answer(R&& result) {
    using T = std::decay_t<R>;
    // A body without a value answers JSON null; a failed Result becomes the rejection text
    // unchanged.
    if constexpr (std::is_same_v<T, Result<void>>) {
        if (!result) return fail(result.error());
        return json(nullptr);
    } else if constexpr (std::is_same_v<T, Result<std::string>> || std::is_same_v<T, Result<std::int64_t>>) {
        if (!result) return fail(result.error());
        return json(std::move(*result));  // a listing can be megabytes: moved, never copied
    } else {
        return json(result);  // std::string, bool: bodies that cannot fail
    }
}

// --- one table entry per body ------------------------------------------------------------

template <class V>
void wipe_if_text(V& value) {
    // Only strings are wiped; integers, booleans and the handle pointer are left as they are.
    if constexpr (std::is_same_v<V, std::string>) secret::wipe(value);
}

// A tuple cannot hold a default-constructed reference, so the AppHandle& parameter is stored as a
// pointer. Every other parameter is stored by value: const std::string& becomes std::string.
template <class P>
using Slot = std::conditional_t<std::is_same_v<P, AppHandle&>, AppHandle*, std::decay_t<P>>;

// Left undefined, so a Body that is not a plain function pointer fails to compile.
template <auto Body>
struct Binding;

template <class R, class... P, R (*Body)(P...)>
struct Binding<Body> {
    // Parameters other than the handle, counted. For update_record(AppHandle&, string, int64,
    // string) this gives 3, and kTakesHandle is true.
    static constexpr std::size_t kPageArgs = (0 + ... + (std::is_same_v<P, AppHandle&> ? 0 : 1));
    static constexpr bool kTakesHandle = (false || ... || std::is_same_v<P, AppHandle&>);

    // The page argument types in order, for checking the table's keys against the signature.
    static constexpr auto page_types() {
        std::array<ArgType, kPageArgs> types{};
        std::size_t i = 0;
        // The index i advances only for page parameters, so types[k] is the type of the k-th key,
        // whatever position the handle takes.
        auto add = [&]<class Param>(std::type_identity<Param>) {
            if constexpr (!std::is_same_v<Param, AppHandle&>) types[i++] = arg_type_of<std::decay_t<Param>>();
        };
        (add(std::type_identity<P>{}), ...);
        return types;
    }

    // `keys` must hold one entry per page parameter in parameter order. next_key indexes into it
    // without a bounds check, so the static_asserts below are what keep this in range for every
    // keyed table entry.
    static Result<json> run(const json& args, AppHandle& handle, std::span<const ArgSpec> keys, std::string_view name) {
        std::tuple<Slot<P>...> values{};
        std::size_t next_key = 0;
        std::string error;
        auto fill = [&]<class Param>(std::type_identity<Param>, Slot<Param>& slot) {
            if constexpr (std::is_same_v<Param, AppHandle&>) {
                slot = &handle;  // from the call itself, never from the page's arguments
                return true;
            } else {
                const ArgSpec& spec = keys[next_key++];
                // Arguments that are not an object are handled like an empty object: the first key
                // is reported as missing.
                auto it = args.is_object() ? args.find(spec.key) : args.end();
                if (!args.is_object() || it == args.end()) {
                    // For example: Invalid argument "url" for command "open_url": missing.
                    error = invalid_argument_text(spec.key, name, "missing");
                    return false;
                }
                auto decoded = decode<std::decay_t<Param>>(*it);
                if (!decoded) {
                    error = invalid_argument_text(spec.key, name, decoded.error());
                    return false;
                }
                slot = std::move(*decoded);
                return true;
            }
        };
        // The && fold evaluates from left to right and short-circuits. next_key therefore follows
        // parameter order, decoding stops at the first bad key, and `error` holds that key's text.
        bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (fill(std::type_identity<P>{}, std::get<I>(values)) && ...);  // stops at the first bad key
        }
        (std::index_sequence_for<P...>{});
        if (!ok) return fail(error);

        // The parentheses make decltype(auto) yield a reference, so the body receives the tuple's
        // own elements. The handle pointer is dereferenced back into the AppHandle& the body
        // expects.
        auto unwrap = []<class V>(V& v) -> decltype(auto) {
            if constexpr (std::is_same_v<V, AppHandle*>) return (*v);
            else return (v);
        };
        // The decoded texts are key texts, passwords and records: overwritten once the body is
        // done with them, whatever it answered.
        auto wipe_texts = [&] { std::apply([](auto&... v) { (wipe_if_text(v), ...); }, values); };
        // A void body gives null as its answer, like Result<void>.
        if constexpr (std::is_void_v<R>) {
            std::apply([&](auto&... v) { Body(unwrap(v)...); }, values);
            wipe_texts();
            return json(nullptr);
        } else {
            // The answer is built from the body's return value before the wipe, so wiping the
            // argument strings cannot alter it.
            auto answer = to_answer(std::apply([&](auto&... v) { return Body(unwrap(v)...); }, values));
            wipe_texts();
            return answer;
        }
    }
};

using Runner = Result<json> (*)(const json&, AppHandle&, std::span<const ArgSpec>, std::string_view);

// The runner is a plain function pointer, one per body, so the table holds entries of a single
// type.
struct Entry {
    CommandSpec spec;
    Runner run;
};

constexpr ArgType S = ArgType::String, I64 = ArgType::I64, I32 = ArgType::I32, B = ArgType::Boolean;

// Each key list gives the body's non-handle parameters in order, by name and type.
constexpr ArgSpec kUrl[] = {{"url", S}};
constexpr ArgSpec kSalt[] = {{"salt", S}};
constexpr ArgSpec kGenerator[] = {{"passwordLength", I64}, {"defaultCharacterSet", S}};
constexpr ArgSpec kEncryptionSettings[] = {{"encryptionSettings", S}};
constexpr ArgSpec kPassword[] = {{"password", S}};
constexpr ArgSpec kHexAndRecord[] = {{"passwordHashHex", S}, {"record", S}};
constexpr ArgSpec kHash[] = {{"passwordHash", S}};
constexpr ArgSpec kHexIdRecord[] = {{"passwordHashHex", S}, {"recordId", I64}, {"record", S}};
constexpr ArgSpec kRecordId[] = {{"recordId", I64}};
constexpr ArgSpec kHashAndRecord[] = {{"passwordHash", S}, {"record", S}};
constexpr ArgSpec kRandom[] = {{"text", S}, {"length", I32}};
constexpr ArgSpec kHashIdRecord[] = {{"passwordHash", S}, {"recordId", I64}, {"record", S}};
// This is the same set of keys as kHashIdRecord in another order, matching delete_remote_record's
// parameter order.
constexpr ArgSpec kHashRecordId[] = {{"passwordHash", S}, {"record", S}, {"recordId", I64}};
constexpr ArgSpec kService[] = {{"serviceKey", S}, {"serviceUrl", S}};
constexpr ArgSpec kExitOnClose[] = {{"exitOnClose", B}};

// The span points into one of the namespace-scope arrays above, which have static storage, so it
// stays valid for the lifetime of the program.
template <auto Body, std::size_t N>
constexpr Entry entry(std::string_view name, Runs runs, const ArgSpec (&keys)[N]) {
    return {{name, runs, Binding<Body>::kTakesHandle, std::span<const ArgSpec>(keys, N)}, &Binding<Body>::run};
}
template <auto Body>
constexpr Entry entry(std::string_view name, Runs runs) {
    // An entry without keys is allowed only for a body that takes nothing from the page.
    static_assert(Binding<Body>::kPageArgs == 0);
    return {{name, runs, Binding<Body>::kTakesHandle, {}}, &Binding<Body>::run};
}

// A table entry's keys must match its body's parameters, in count and type.
template <auto Body, std::size_t N>
constexpr bool keys_match(const ArgSpec (&keys)[N]) {
    // A count mismatch is checked first, so the loop never reads past either array.
    if (Binding<Body>::kPageArgs != N) return false;
    auto types = Binding<Body>::page_types();
    for (std::size_t i = 0; i < N; ++i)
        if (types[i] != keys[i].type) return false;
    return true;
}
// One check for each keyed entry of kTable. A new keyed entry needs its own line here, or a
// mismatch reaches run unchecked.
static_assert(keys_match<&open_url>(kUrl));
static_assert(keys_match<&initialize_application>(kSalt));
static_assert(keys_match<&update_password_generator_settings>(kGenerator));
static_assert(keys_match<&update_sensitive_settings>(kEncryptionSettings));
static_assert(keys_match<&hash_password>(kPassword));
static_assert(keys_match<&store_record>(kHexAndRecord));
static_assert(keys_match<&get_local_records_for_password>(kHash));
static_assert(keys_match<&update_record>(kHexIdRecord));
static_assert(keys_match<&delete_record>(kRecordId));
static_assert(keys_match<&decrypt_record>(kHashAndRecord));
static_assert(keys_match<&select_random_characters>(kRandom));
static_assert(keys_match<&store_remote_record>(kHashAndRecord));
static_assert(keys_match<&get_remote_records_for_password>(kHash));
static_assert(keys_match<&update_remote_record>(kHashIdRecord));
static_assert(keys_match<&delete_remote_record>(kHashRecordId));
static_assert(keys_match<&update_remote_service_settings>(kService));
static_assert(keys_match<&export_unlocked_snapshot>(kHash));
static_assert(keys_match<&update_exit_on_close>(kExitOnClose));

constexpr Runs Now = Runs::AtOnce, Task = Runs::Task;

// The order of this table is the order returned by command_table. Only get_database_path runs on
// the calling thread; every other entry runs as a task.
const std::array<Entry, 26> kTable{{
    // The opener is waited for until it exits, which can take long (a browser that starts
    // first): on a worker, so that the window and every other call go on meanwhile.
    entry<&open_url>("open_url", Task, kUrl),
    entry<&get_database_path>("get_database_path", Now),
    entry<&has_been_initialized>("has_been_initialized", Task),
    entry<&initialize_application>("initialize_application", Task, kSalt),
    entry<&delete_database>("delete_database", Task),
    entry<&get_standard_settings>("get_standard_settings", Task),
    entry<&get_sensitive_settings>("get_sensitive_settings", Task),
    entry<&get_application_settings>("get_application_settings", Task),
    entry<&update_password_generator_settings>("update_password_generator_settings", Task, kGenerator),
    entry<&update_sensitive_settings>("update_sensitive_settings", Task, kEncryptionSettings),
    entry<&hash_password>("hash_password", Task, kPassword),
    entry<&store_record>("store_record", Task, kHexAndRecord),
    entry<&get_local_records_for_password>("get_local_records_for_password", Task, kHash),
    entry<&update_record>("update_record", Task, kHexIdRecord),
    entry<&delete_record>("delete_record", Task, kRecordId),
    entry<&decrypt_record>("decrypt_record", Task, kHashAndRecord),
    entry<&select_random_characters>("select_random_characters", Task, kRandom),
    entry<&store_remote_record>("store_remote_record", Task, kHashAndRecord),
    entry<&get_remote_records_for_password>("get_remote_records_for_password", Task, kHash),
    entry<&update_remote_record>("update_remote_record", Task, kHashIdRecord),
    entry<&delete_remote_record>("delete_remote_record", Task, kHashRecordId),
    entry<&update_remote_service_settings>("update_remote_service_settings", Task, kService),
    entry<&terms_accepted>("terms_accepted", Task),
    entry<&export_unlocked_snapshot>("export_unlocked_snapshot", Task, kHash),
    entry<&terminate_application>("terminate_application", Task),
    entry<&update_exit_on_close>("update_exit_on_close", Task, kExitOnClose),
}};

// kSpecs is built from kTable at start-up. kTable is defined earlier in this file, so it is
// initialised first. The copied specs' spans refer to the same static key arrays.
const std::array<CommandSpec, 26> kSpecs = [] {
    std::array<CommandSpec, 26> specs{};
    for (std::size_t i = 0; i < kTable.size(); ++i) specs[i] = kTable[i].spec;
    return specs;
}();

// The search is linear with an exact byte comparison; a name that is absent returns nullptr.
const Entry* find_entry(std::string_view name) {
    for (const auto& e : kTable)
        if (e.spec.name == name) return &e;
    return nullptr;
}

// Runs the body and answers. A body that throws (it should not) still gets its one answer.
void run_and_answer(const Entry& e, const json& args, AppHandle& handle, const host::Responder& responder) {
    // This placeholder is overwritten on every path through the try block.
    Result<json> answer = fail("");
    try {
        answer = e.run(args, handle, e.spec.args, e.spec.name);
    } catch (const std::exception& ex) {
        // For example: Command open_url failed. Cause: followed by the exception's text.
        answer = fail("Command " + std::string(e.spec.name) + " failed. Cause: " + ex.what());
    } catch (...) {
        answer = fail("Command " + std::string(e.spec.name) + " failed.");
    }
    // Exactly one of resolve or reject is called, once per run.
    if (answer) responder.resolve(std::move(*answer));
    else responder.reject(std::move(answer.error()));
}

}  // namespace

std::span<const CommandSpec> command_table() { return kSpecs; }

// Returns a pointer into kSpecs, which stays valid for the lifetime of the program.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : kSpecs)
        if (spec.name == name) return &spec;
    return nullptr;
}

// This uses the same decode as a run, so a value accepted here decodes the same way during
// dispatch. `ok` starts as success and changes only when decoding fails.
Result<void> check_argument(const json& value, ArgType type) {
    Result<void> ok;
    auto check = [&]<class T>(std::type_identity<T>) {
        auto r = decode<T>(value);
        if (!r) ok = fail(r.error());
    };
    switch (type) {
        case ArgType::String: check(std::type_identity<std::string>{}); break;
        case ArgType::I64: check(std::type_identity<std::int64_t>{}); break;
        case ArgType::I32: check(std::type_identity<std::int32_t>{}); break;
        case ArgType::Boolean: check(std::type_identity<bool>{}); break;
    }
    return ok;
}

// For example, key "length", command "select_random_characters" and what "expected a number" give:
// Invalid argument "length" for command "select_random_characters": expected a number.
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view what) {
    return "Invalid argument \"" + std::string(key) + "\" for command \"" + std::string(command) +
           "\": " + std::string(what) + ".";
}

bool dispatch(const std::string& name, const json& args, AppHandle& handle, host::Responder responder) {
    const Entry* e = find_entry(name);
    // An unknown name returns before `responder` is used, so the caller can still answer it
    // another way.
    if (!e) return false;
    if (e->spec.runs == Runs::AtOnce) {
        run_and_answer(*e, args, handle, responder);
        return true;
    }
    // The task owns its copy of the arguments: the caller's may be gone before it runs. The copy's
    // texts are overwritten when the command is done.
    spawn_task([e, args = json(args), &handle, responder = std::move(responder)]() mutable {
        run_and_answer(*e, args, handle, responder);
        // The wipe runs after the answer has been sent, on the task's own copy of the arguments.
        secret::wipe_json(args);
    });
    return true;
}

}  // namespace vantorell::commands
