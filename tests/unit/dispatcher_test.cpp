// The command dispatcher against the real command bodies and a real state registry.
#include "commands/dispatcher.hpp"
#include "commands/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app_state.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using vantorell::commands::dispatch;

// Outcome of one responder call, plus the thread that delivered it, so a test can tell an answer
// given inside dispatch from one given on a worker.
struct Answer {
    bool ok;
    json payload;
    std::thread::id thread;
};

// A responder whose answer the test can wait for.
struct Waiter {
    // The promise is declared before the future, so get_future runs on an already constructed
    // promise. A second set_value would throw std::future_error.
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    // The lambda captures this, so a Waiter must stay where it was built for as long as the
    // responder can still fire.
    host::Responder responder{[this](bool ok, json payload) {
        promise.set_value({ok, std::move(payload), std::this_thread::get_id()});
    }};
    // ADD_FAILURE only records the failure and does not return, so get still goes on to read the
    // future.
    Answer get() {
        // Generous bound only so that a lost answer fails instead of hanging the suite.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) ADD_FAILURE() << "no answer";
        return future.get();
    }
};

// Expects dispatch to claim the name, then waits for the answer. The answer may come from the
// calling thread or from a worker.
Answer run(testing_support::TestApp& app, const std::string& name, const json& args) {
    Waiter waiter;
    EXPECT_TRUE(dispatch(name, args, app, waiter.responder)) << name;
    return waiter.get();
}

// Runs the call, expects it to fail and returns the error as text. A payload that is not a string
// is dumped as JSON, so a mismatch still shows a readable value.
std::string rejection(testing_support::TestApp& app, const std::string& name, const json& args) {
    Answer answer = run(app, name, args);
    EXPECT_FALSE(answer.ok) << name << " " << args.dump();
    return answer.payload.is_string() ? answer.payload.get<std::string>() : answer.payload.dump();
}

// Every name here differs from the real "open_url" by case, a space, a separator, a missing
// underscore or a trailing newline, or is empty. Dispatch must return false for each one and never
// touch the responder. The table then has to map each entry's name back to that same entry.
// Duplicate names would make find_command return the earlier entry for the later one, so this loop
// also shows the names are unique.
TEST(Dispatcher, NamesMatchByteForByte) {
    testing_support::TestApp app;
    for (const char* name :
         {"Open_url", "open_url ", " open_url", "openurl", "OPEN_URL", "open-url", "", "open_url\n"}) {
        bool answered = false;
        host::Responder responder([&](bool, json) { answered = true; });
        EXPECT_FALSE(dispatch(name, json{{"url", "https://example.invalid/"}}, app, responder)) << '"' << name << '"';
        EXPECT_FALSE(answered) << "a call that is not handled is left untouched: " << name;
    }
    // Pins the table at 26 commands, so adding or removing one means changing this count.
    EXPECT_EQ(vantorell::commands::command_table().size(), 26u);
    for (const auto& spec : vantorell::commands::command_table())
        EXPECT_EQ(vantorell::commands::find_command(spec.name), &spec) << spec.name;
}

// Every message has the form: Invalid argument "<key>" for command "<name>": <reason>. The
// update_record case sends a bad recordId and a bad passwordHashHex but expects only
// passwordHashHex, so that key is checked first. In the same way, serviceKey is checked before
// serviceUrl. The numeric cases sit one past the signed 64-bit and 32-bit limits. 5.0 and 1e3 are
// rejected even though their values are whole.
TEST(Dispatcher, RejectsBadArgumentsNamingTheFirstBadKey) {
    struct Case {
        const char* command;
        json args;
        const char* expected;
    };
    // Arguments given as an array are treated as an empty object, so open_url reports "url" as
    // missing rather than a type error.
    const Case cases[] = {
        {"delete_record", json::object(), R"(Invalid argument "recordId" for command "delete_record": missing.)"},
        {"delete_record",
         {{"recordId", "5"}},
         R"(Invalid argument "recordId" for command "delete_record": expected a number.)"},
        {"delete_record", json::parse(R"({"recordId": 5.0})"),
         R"(Invalid argument "recordId" for command "delete_record": expected a whole number without fraction or exponent.)"},
        {"delete_record", json::parse(R"({"recordId": 1e3})"),
         R"(Invalid argument "recordId" for command "delete_record": expected a whole number without fraction or exponent.)"},
        {"delete_record", json::parse(R"({"recordId": 9223372036854775808})"),
         R"(Invalid argument "recordId" for command "delete_record": out of the signed 64-bit range.)"},
        {"delete_record",
         {{"recordId", nullptr}},
         R"(Invalid argument "recordId" for command "delete_record": expected a number.)"},
        {"select_random_characters", json::parse(R"({"text": "ab", "length": 2147483648})"),
         R"(Invalid argument "length" for command "select_random_characters": out of the signed 32-bit range.)"},
        {"select_random_characters", json::parse(R"({"text": "ab", "length": -2147483649})"),
         R"(Invalid argument "length" for command "select_random_characters": out of the signed 32-bit range.)"},
        {"select_random_characters",
         {{"text", 7}, {"length", 1}},
         R"(Invalid argument "text" for command "select_random_characters": expected a string.)"},
        {"update_exit_on_close",
         {{"exitOnClose", "true"}},
         R"(Invalid argument "exitOnClose" for command "update_exit_on_close": expected true or false.)"},
        {"update_exit_on_close",
         {{"exitOnClose", 1}},
         R"(Invalid argument "exitOnClose" for command "update_exit_on_close": expected true or false.)"},
        {"update_exit_on_close",
         {{"exitOnClose", nullptr}},
         R"(Invalid argument "exitOnClose" for command "update_exit_on_close": expected true or false.)"},
        // The first bad key in table order wins, whatever the order of the members.
        {"update_record",
         {{"recordId", "x"}, {"passwordHashHex", 3}},
         R"(Invalid argument "passwordHashHex" for command "update_record": expected a string.)"},
        {"update_remote_service_settings",
         {{"serviceUrl", 1}},
         R"(Invalid argument "serviceKey" for command "update_remote_service_settings": missing.)"},
        // Arguments that are not an object count as none.
        {"open_url", json::array({"https://example.invalid/"}),
         R"(Invalid argument "url" for command "open_url": missing.)"},
        {"hash_password",
         {{"password", json::object()}},
         R"(Invalid argument "password" for command "hash_password": expected a string.)"},
    };
    // All cases share one app, so a rejected call must leave nothing behind that changes the next
    // case.
    testing_support::TestApp app;
    for (const auto& c : cases)
        EXPECT_EQ(rejection(app, c.command, c.args), c.expected) << c.command << " " << c.args.dump();
}

// Checks check_argument directly, where has_value means accepted. Strings may be empty or hold an
// embedded NUL. The integer types accept exactly their signed limits. A JSON number with a
// fraction is rejected as I64 even when the value is whole. The unsigned 64-bit maximum is
// rejected as I64.
TEST(Dispatcher, AcceptsEveryValueOfEachType) {
    using vantorell::commands::ArgType;
    using vantorell::commands::check_argument;
    struct Case {
        const char* json_text;
        ArgType type;
    };
    const Case accepted[] = {
        {R"("")", ArgType::String},   {R"("\u0000x")", ArgType::String},     {"5", ArgType::I64},
        {"-5", ArgType::I64},         {"9223372036854775807", ArgType::I64}, {"-9223372036854775808", ArgType::I64},
        {"2147483647", ArgType::I32}, {"-2147483648", ArgType::I32},         {"0", ArgType::I32},
        {"true", ArgType::Boolean},   {"false", ArgType::Boolean},
    };
    for (const auto& c : accepted)
        EXPECT_TRUE(check_argument(json::parse(c.json_text), c.type).has_value()) << c.json_text;
    const Case rejected[] = {
        {"5", ArgType::String},           {"null", ArgType::String},
        {"[]", ArgType::String},          {"{}", ArgType::String},
        {"true", ArgType::String},        {"5.0", ArgType::I64},
        {"-0.5", ArgType::I64},           {R"("5")", ArgType::I64},
        {"true", ArgType::I64},           {"18446744073709551615", ArgType::I64},
        {"2147483648", ArgType::I32},     {"0", ArgType::Boolean},
        {R"("false")", ArgType::Boolean}, {"[true]", ArgType::Boolean},
    };
    for (const auto& c : rejected)
        EXPECT_FALSE(check_argument(json::parse(c.json_text), c.type).has_value()) << c.json_text;
}

// Unknown members are ignored, including "handle". With the one-character text "a" and length 4,
// every pick must be "a", so the random command gives the fixed answer "aaaa".
TEST(Dispatcher, ExtraMembersAndAPageSentHandleAreIgnored) {
    testing_support::TestApp app;
    Answer answer = run(app, "select_random_characters",
                        {{"handle", "not a handle"}, {"text", "a"}, {"length", 4}, {"extra", {1, 2}}});
    ASSERT_TRUE(answer.ok) << answer.payload.dump();
    EXPECT_EQ(answer.payload, "aaaa");

    // A data_dir inside "handle" does not redirect the path. The database path still comes from
    // the app's root: data/vantorell/vantorell.db.
    answer = run(app, "get_database_path", {{"handle", {{"data_dir", "/elsewhere"}}}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, (app.root() / "data" / "vantorell" / "vantorell.db").string());
}

// get_database_path answers on the calling thread before dispatch returns. has_been_initialized is
// answered from another thread.
TEST(Dispatcher, QuickCommandsAnswerInsideTheCallOthersOnAWorker) {
    testing_support::TestApp app;
    std::optional<Answer> now;
    host::Responder responder([&](bool ok, json payload) { now = Answer{ok, payload, std::this_thread::get_id()}; });
    ASSERT_TRUE(dispatch("get_database_path", json::object(), app, responder));
    ASSERT_TRUE(now.has_value()) << "answered before dispatch returned";
    EXPECT_TRUE(now->ok);
    EXPECT_EQ(now->thread, std::this_thread::get_id());

    // A new responder is needed because the first has already answered, and a responder answers at
    // most once. Once the directories are broken, the path command still succeeds but answers with
    // an empty string.
    app.break_directories();
    now.reset();
    host::Responder unresolved([&](bool ok, json payload) { now = Answer{ok, payload, std::this_thread::get_id()}; });
    ASSERT_TRUE(dispatch("get_database_path", json::object(), app, unresolved));
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(now->ok) << "the path command never rejects";
    EXPECT_EQ(now->payload, "");

    Answer task = run(app, "has_been_initialized", json::object());
    EXPECT_TRUE(task.ok);
    EXPECT_NE(task.thread, std::this_thread::get_id());
}

// The app state is given a LockedAppState, so the flag can be read under its mutex right after
// each answer. Alternating true, false, true shows each call's own write and rules out a value
// left from the start.
TEST(Dispatcher, ExitOnCloseIsWrittenBeforeTheAnswer) {
    testing_support::TestApp app;
    auto locked = std::make_shared<host::LockedAppState>();
    app.state().manage(locked);
    for (bool value : {true, false, true}) {
        Answer answer = run(app, "update_exit_on_close", {{"exitOnClose", value}});
        ASSERT_TRUE(answer.ok);
        EXPECT_TRUE(answer.payload.is_null());
        std::lock_guard lock(locked->mutex);
        EXPECT_EQ(locked->state.exit_on_close, value);
    }
    // A rejected call leaves the flag alone.
    EXPECT_FALSE(run(app, "update_exit_on_close", {{"exitOnClose", "false"}}).ok);
    std::lock_guard lock(locked->mutex);
    EXPECT_TRUE(locked->state.exit_on_close);
}

// The numeric handle is ignored. The command records exit status 0 on the app before answering
// null.
TEST(Dispatcher, TerminateRequestsExitStatusZeroThenAnswersNull) {
    testing_support::TestApp app;
    Answer answer = run(app, "terminate_application", {{"handle", 3}});
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(answer.payload.is_null());
    EXPECT_EQ(app.exit_status, 0);
}

// PATH now points at an empty directory, so no opener can be found. PATH is restored before the
// check, so later tests search the usual path again.
TEST(Dispatcher, OpenUrlRejectsWhenNoLauncherStarts) {
    testing_support::TestApp app;
    // No launcher on the search path: every opener fails to start.
    const char* saved = std::getenv("PATH");
    std::string old_path = saved ? saved : "";
    testing_support::TempDir empty;
    setenv("PATH", empty.path().c_str(), 1);
    std::string text = rejection(app, "open_url", {{"url", "https://example.invalid/"}});
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(text.starts_with("Failed to open URL. Cause: could not start ")) << text;
}

// The script appends its argument count and first argument to the log, prints output that must not
// affect the result, and exits 4 when the address contains "fail". The doubled %% survive fprintf
// as single % in the script.
TEST(Dispatcher, OpenUrlFollowsTheLauncherExitStatus) {
    testing_support::TestApp app;
    // A stand-in xdg-open that records its arguments and exits with the status the address asks for.
    testing_support::TempDir bin;
    auto log = bin.path() / "args.log";
    {
        std::FILE* script = std::fopen((bin.path() / "xdg-open").c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fprintf(script,
                     "#!/bin/sh\nprintf '%%s|%%s\\n' \"$#\" \"$1\" >> '%s'\necho noise\n"
                     "case \"$1\" in *fail*) exit 4;; esac\nexit 0\n",
                     log.c_str());
        std::fclose(script);
        std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    }
    const char* saved = std::getenv("PATH");
    std::string old_path = saved ? saved : "";
    setenv("PATH", bin.path().c_str(), 1);
    // This address holds shell command substitution. A shell evaluating it would create a file x
    // in the working directory, which the last check looks for. The next address has an upper-case
    // scheme plus quote and backtick characters.
    Answer ok = run(app, "open_url", {{"url", "https://example.invalid/a;$(touch${IFS}x)"}});
    Answer other = run(app, "open_url", {{"url", "HTTP://example.invalid/'\"`"}});
    std::string failed = rejection(app, "open_url", {{"url", "https://example.invalid/fail"}});
    setenv("PATH", old_path.c_str(), 1);

    EXPECT_TRUE(ok.ok);
    EXPECT_TRUE(ok.payload.is_null());
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(failed, "Failed to open URL. Cause: xdg-open exited with status 4");
    std::FILE* in = std::fopen(log.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // fgets reads at most 511 bytes at a time. Appending each chunk still joins a longer line into
    // one string.
    char buffer[512] = {};
    std::string lines;
    while (std::fgets(buffer, sizeof buffer, in)) lines += buffer;
    std::fclose(in);
    // One argument each time, handed over unchanged (no shell ran the address).
    EXPECT_EQ(
        lines,
        "1|https://example.invalid/a;$(touch${IFS}x)\n1|HTTP://example.invalid/'\"`\n1|https://example.invalid/fail\n");
    EXPECT_FALSE(std::filesystem::exists("x"));
}

// The script checks for the release file every 0.05 s, at most 200 times, so it ends after about
// ten seconds even if never released.
TEST(Dispatcher, ASlowOpenerHoldsUpNoOtherCall) {
    testing_support::TestApp app;
    // A stand-in xdg-open that runs until the test lets it end (at most ten seconds).
    testing_support::TempDir bin;
    auto release = bin.path() / "release";
    {
        std::FILE* script = std::fopen((bin.path() / "xdg-open").c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fprintf(script,
                     "#!/bin/sh\ni=0\nwhile [ ! -e '%s' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                     "exit 0\n",
                     release.c_str());
        std::fclose(script);
        std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    }
    const char* saved = std::getenv("PATH");
    std::string old_path = saved ? saved : "";
    setenv("PATH", bin.path().c_str(), 1);

    // Atomic because the responder reads it on the opener's worker thread while this thread sets
    // it.
    std::atomic<bool> dispatch_returned{false};
    std::promise<Answer> opened;
    host::Responder responder([&](bool ok, json payload) {
        EXPECT_TRUE(dispatch_returned) << "open_url answered inside the dispatcher call, so it held the caller";
        opened.set_value({ok, std::move(payload), std::this_thread::get_id()});
    });
    ASSERT_TRUE(dispatch("open_url", {{"url", "https://example.invalid/slow"}}, app, responder));
    dispatch_returned = true;
    auto open_answer = opened.get_future();

    // The next call is answered while the opener still runs.
    std::optional<Answer> path;
    host::Responder quick([&](bool ok, json payload) { path = Answer{ok, payload, std::this_thread::get_id()}; });
    ASSERT_TRUE(dispatch("get_database_path", json::object(), app, quick));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(open_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the opener had not been told to end yet";

    // Creating the file ends the script's wait loop. The next check then expects the open_url
    // answer within 30 seconds.
    std::ofstream(release.string()).put('x');
    ASSERT_EQ(open_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    setenv("PATH", old_path.c_str(), 1);
    Answer answer = open_answer.get();
    EXPECT_TRUE(answer.ok) << answer.payload.dump();
    EXPECT_TRUE(answer.payload.is_null()) << "answered once the opener's exit status was known";
}

// Each script logs its own base name and arguments, then exits with its status. The cases show the
// order openers are tried in. xdg-open comes first; if it starts, its exit status decides and gio
// never runs. gio is tried before kde-open and is called with "open" before the address.
// gnome-open is used when it is the only one present.
TEST(Dispatcher, OpenUrlTriesOtherOpenersOnlyWhenXdgOpenCannotStart) {
    struct Launcher {
        const char* name;
        int status;
    };
    struct Case {
        std::vector<Launcher> present;  // stand-ins on the search path
        const char* rejection;          // nullptr: answered null
        const char* ran;                // who ran, with their arguments
    };
    const Case cases[] = {
        {{{"xdg-open", 2}, {"gio", 0}},
         "Failed to open URL. Cause: xdg-open exited with status 2",
         "xdg-open http://u\n"},
        {{{"gio", 3}, {"kde-open", 0}}, "Failed to open URL. Cause: gio exited with status 3", "gio open http://u\n"},
        {{{"gio", 0}, {"kde-open", 0}}, nullptr, "gio open http://u\n"},
        {{{"gnome-open", 0}}, nullptr, "gnome-open http://u\n"},
    };
    testing_support::TestApp app;
    const char* saved = std::getenv("PATH");
    std::string old_path = saved ? saved : "";
    for (const auto& c : cases) {
        // A new directory per case keeps the log and the scripts from one case out of the next.
        testing_support::TempDir bin;
        auto log = bin.path() / "ran.log";
        for (const auto& launcher : c.present) {
            auto path = bin.path() / launcher.name;
            std::FILE* script = std::fopen(path.c_str(), "w");
            ASSERT_NE(script, nullptr);
            std::fprintf(script, "#!/bin/sh\necho \"${0##*/} $*\" >> '%s'\nexit %d\n", log.c_str(), launcher.status);
            std::fclose(script);
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        setenv("PATH", bin.path().c_str(), 1);
        Answer answer = run(app, "open_url", {{"url", "http://u"}});
        setenv("PATH", old_path.c_str(), 1);

        if (c.rejection) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.payload, c.rejection);
        } else {
            EXPECT_TRUE(answer.ok) << answer.payload.dump();
            EXPECT_TRUE(answer.payload.is_null());
        }
        // If no opener ran, the log file does not exist and the text read is empty.
        std::ifstream in(log);
        std::string ran((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(ran, c.ran) << "the first opener that starts decides";
    }
}

// Only http or https addresses with a non-empty part after "//" reach the opener, and the scheme
// may be in any case. A non-ASCII host name is allowed. Rejected: other schemes, "https:" without
// slashes, leading or embedded spaces, control characters, DEL, the listed Unicode spaces and
// separators, and byte sequences that are not valid UTF-8. Every rejection uses one fixed message.
TEST(Dispatcher, OpenUrlHandsOnlyPlainWebAddressesToTheOpener) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://bank.example/login?next=%2F#top", true},
        {"http://bank.example", true},
        {"HtTpS://bank.example/", true},
        {"https://b\xC3\xBC"
         "cher.example/",
         true},  // a host name in another script stays openable
        {"", false},
        {"bank.example", false},
        {"smb://share.example/x", false},
        {"sftp://host.example/", false},
        {"help:gnome-help", false},
        {"vantorell://localhost/index.html", false},
        {"mailto:me@example.org", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"x-unknown-scheme:whatever", false},
        {"https:bank.example", false},
        {"https://", false},
        {" https://bank.example/", false},
        {"https://bank.example/ --new-window", false},
        {"https://bank.example/\nfile:///etc/passwd", false},
        {"https://bank.example/\r", false},
        {"https://bank.example/\t", false},
        {"https://bank.example/\x7F", false},
        {"https://bank.example/\xC2\x85", false},       // NEXT LINE
        {"https://bank.example/\xC2\xA0x", false},      // no-break space
        {"https://bank.example/\xE2\x80\xA8x", false},  // line separator
        {"https://bank.example/\xE3\x80\x80x", false},  // ideographic space
        {"https://bank.example/\xFF", false},           // not UTF-8
        {"https://bank.example/\xC0\xAF", false},       // overlong "/"
    };
    testing_support::TestApp app;
    testing_support::TempDir bin;
    auto log = bin.path() / "ran.log";
    {
        std::FILE* script = std::fopen((bin.path() / "xdg-open").c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fprintf(script, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\nexit 0\n", log.c_str());
        std::fclose(script);
        std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    }
    const char* saved = std::getenv("PATH");
    std::string old_path = saved ? saved : "";
    setenv("PATH", bin.path().c_str(), 1);
    // Collects the accepted addresses in call order. The log must match it exactly, which proves
    // no rejected address reached the opener.
    std::string expected_log;
    for (const auto& c : cases) {
        Answer answer = run(app, "open_url", {{"url", c.url}});
        if (c.opened) {
            expected_log += std::string(c.url) + "\n";
            EXPECT_TRUE(answer.ok) << c.url << ": " << answer.payload.dump();
        } else {
            EXPECT_FALSE(answer.ok) << c.url;
            EXPECT_EQ(answer.payload,
                      "Failed to open URL. Cause: only http and https addresses without spaces or control characters "
                      "are opened")
                << c.url;
        }
    }
    setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(log);
    std::string ran((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ran, expected_log) << "only the openable addresses reached the opener";
}

// Sixty-four tasks block on one gate, yet the random-characters call must still be answered before
// the gate opens. Each blocked task must then finish within 60 seconds.
TEST(Dispatcher, ASlowTaskDoesNotHoldBackAQuickOne) {
    // Many tasks that each wait for a later one: a fixed-size pool would run dry and hang.
    testing_support::TestApp app;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::future<void>> blocked;
    for (int i = 0; i < 64; ++i) {
        // Held by shared_ptr so the promise outlives this loop pass while its task is still
        // waiting.
        auto done = std::make_shared<std::promise<void>>();
        blocked.push_back(done->get_future());
        vantorell::commands::spawn_task([gate, done] {
            gate.wait();
            done->set_value();
        });
    }
    Answer quick = run(app, "select_random_characters", {{"text", "z"}, {"length", 2}});
    EXPECT_TRUE(quick.ok);
    release.set_value();
    for (auto& f : blocked) EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// Threads of this process now.
std::size_t thread_count() {
    // Counts the entries of /proc/self/task, one per thread of this process on Linux.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The thread count taken while all 1000 tasks wait may grow by at most kMaxTaskWorkers over the
// count before. After release, every task must run exactly once, so none is dropped from the
// queue.
TEST(Dispatcher, ABurstOfWaitingCallsStartsABoundedNumberOfWorkersAndLosesNone) {
    // A thousand calls at once that all wait: the runtime starts at most its bound of workers,
    // the rest queue, and every call still runs once the first ones end.
    const std::size_t before = thread_count();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Atomic because many workers increment it at once. It must reach exactly 1000.
    std::atomic<int> ran{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 1000; ++i) {
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        vantorell::commands::spawn_task([gate, finished, &ran] {
            gate.wait();
            ++ran;
            finished->set_value();
        });
    }
    const std::size_t during = thread_count();
    // Prints both counts so a failing bound shows the actual numbers.
    std::printf("threads before %zu, with 1000 waiting calls %zu\n", before, during);
    EXPECT_LE(during, before + vantorell::commands::kMaxTaskWorkers);
    release.set_value();
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(ran.load(), 1000);
}

// A copy shares the original's single answer. resolve(1) through the copy makes the later
// reject("late") on the original do nothing, and answered() reports true on both.
TEST(Responder, AnswersExactlyOnceAndNeverLeavesACallHanging) {
    int calls = 0;
    json last;
    {
        host::Responder first([&](bool ok, json payload) {
            ++calls;
            last = json{{"ok", ok}, {"payload", payload}};
        });
        host::Responder copy = first;
        copy.resolve(1);
        first.reject("late");
        EXPECT_TRUE(first.answered());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, json({{"ok", true}, {"payload", 1}}));

    // A responder destroyed without answering answers once by itself, with false and
    // kDroppedCallText, so the caller is never left waiting.
    calls = 0;
    {
        host::Responder dropped([&](bool ok, json payload) { ++calls, last = json{{"ok", ok}, {"payload", payload}}; });
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, json({{"ok", false}, {"payload", host::Responder::kDroppedCallText}}));
}

}  // namespace
