// Store location, creation, schema migration and the three store-file commands.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "commands/commands.hpp"
#include "store/database.hpp"
#include "store/migrations.hpp"
#include "store_fixture.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace fs = std::filesystem;
using store_fixture::count_rows;
using store_fixture::open_store;
using store_fixture::Table;
using testing_support::StdoutCapture;
using testing_support::TestApp;

// This is the exact text initialize_application prints while migrating a new store: a header line,
// then each of the five statements of the single migration in order. Tests compare whole outputs
// against it, or a prefix of it.
const std::string kMigrationOutput =
    "Running migration to version number: 1\n"
    "Running SQL: create table if not exists db_version (version_number integer not null)\n"
    "Running SQL: create table if not exists settings (id integer primary key, key text not null, value text not "
    "null, sensitive boolean not null default false)\n"
    "Running SQL: create table if not exists data_records (id integer primary key, data text not null)\n"
    "Running SQL: create unique index if not exists idx_settings_key on settings(key)\n"
    "Running SQL: insert into db_version(version_number) values(1)\n";

// Reads the whole file as raw bytes, so a test can check that a store file was left byte for byte
// unchanged.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs initialize_application and hands back its answer and what it printed.
std::pair<vantorell::Result<std::string>, std::string> initialize(TestApp& app, const std::string& salt = "") {
    // The capture is finished after the call, so it holds only what the command printed; salt
    // defaults to the empty string.
    StdoutCapture capture;
    auto answer = cmd::initialize_application(app, salt);
    return {answer, capture.finish()};
}

TEST(StoreLocation, RulesResolveUnderTheirDirectories) {
    TestApp app;
    // With working directories, the path lookup gives the store path, and the existing-store
    // lookup gives a path under the data directory.
    EXPECT_EQ(*vantorell::store::get_database_path(app), app.store_path().string());
    EXPECT_EQ(*vantorell::store::get_existing_database_path(app),
              (app.root() / "data/vantorell/vantorell.db").string());

    // Once the directories are broken, every step fails with the same home-directory cause or
    // answers nothing, initialization included.
    app.break_directories();
    EXPECT_EQ(vantorell::store::get_database_path(app).error(),
              "Failed to get the database path. Cause: the home directory could not be determined");
    EXPECT_FALSE(vantorell::store::get_existing_database_path(app).has_value());
    EXPECT_FALSE(cmd::has_been_initialized(app));
    EXPECT_EQ(initialize(app).first.error(),
              "Failed to get the database path. Cause: the home directory could not be determined");
}

// A configuration directory whose name is not UTF-8, as a hand-set XDG_CONFIG_HOME can give.
class NonUtf8ConfigApp : public TestApp {
public:
    // The byte \xff never occurs in valid UTF-8.
    vantorell::Result<fs::path> app_config_dir() const override { return root() / "conf\xff"; }
};

TEST(StoreLocation, PathThatIsNotUtf8IsRefused) {
    NonUtf8ConfigApp app;
    // The error quotes the full path, with the bad byte written as the escape \xff.
    const std::string text =
        "Failed to get the database path. Cause: \"" + app.root().string() + "/conf\\xff/db/vantorell.db\"";
    EXPECT_EQ(vantorell::store::get_database_path(app).error(), text);
    EXPECT_FALSE(cmd::has_been_initialized(app));
    auto [answer, output] = initialize(app);
    EXPECT_EQ(answer.error(), text);
    // The path is refused before anything is printed or created, so not even the configuration
    // directory exists afterwards.
    EXPECT_EQ(output, "");
    EXPECT_FALSE(fs::exists(app.root() / "conf\xff"));
}

TEST(StoreCreation, NewStorePrintsOneMigrationAndAnswersFreshValues) {
    TestApp app;
    EXPECT_FALSE(cmd::has_been_initialized(app));
    // A fresh store prints the whole migration once and answers a JSON object of four members.
    auto [answer, output] = initialize(app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(output, kMigrationOutput);
    EXPECT_TRUE(cmd::has_been_initialized(app));

    // ordered_json keeps members in the order they were written, so the check below sees the
    // answer's own member order.
    auto json = nlohmann::ordered_json::parse(*answer);
    std::vector<std::string> members;
    for (auto& [key, _] : json.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"database", "nonce", "salt", "serviceKey"}));
    EXPECT_EQ(json["database"], app.store_path().string());
    // Only the lengths of nonce and salt are checked, because their values differ on each run.
    EXPECT_EQ(json["nonce"].get<std::string>().size(), 24u);
    EXPECT_EQ(json["salt"].get<std::string>().size(), 44u);
    EXPECT_EQ(json["serviceKey"], "");
    // Dumping the parsed JSON without indentation reproduces the answer exactly, so the answer
    // contains no added spaces or line breaks.
    EXPECT_EQ(*answer, json.dump());  // compact

    EXPECT_EQ(count_rows(app, Table::db_version), 1);
    EXPECT_EQ(count_rows(app, Table::settings), 0);  // the page writes the base rows
    EXPECT_EQ(*vantorell::store::database_version(app), 1);
    // Default rollback journal: no write-ahead log files beside the store.
    EXPECT_FALSE(fs::exists(app.store_path().string() + "-wal"));
    EXPECT_FALSE(fs::exists(app.store_path().string() + "-shm"));
    auto conn = open_store(app);
    auto mode = conn.prepare("pragma journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(std::get<std::string>(mode->column_value(0)), "delete");
}

TEST(StoreCreation, MigratedStoreIsLeftAloneButStillAnswersNewValues) {
    TestApp app;
    auto first = initialize(app);
    ASSERT_TRUE(first.first);
    // The whole file is kept to show that the second run does not rewrite it.
    const std::string before = read_file(app.store_path());

    auto [second, output] = initialize(app);
    ASSERT_TRUE(second) << second.error();
    // A store that is already migrated prints nothing and stays byte-identical, yet the answer
    // still carries a new nonce and salt.
    EXPECT_EQ(output, "");
    EXPECT_EQ(read_file(app.store_path()), before);
    auto a = nlohmann::json::parse(*first.first), b = nlohmann::json::parse(*second);
    EXPECT_NE(a["nonce"], b["nonce"]);
    EXPECT_NE(a["salt"], b["salt"]);
}

TEST(StoreCreation, SuppliedSaltIsCheckedOnlyAfterTheStoreIsMigrated) {
    TestApp app;
    // "abc" is refused for its length, but the migration output is printed and the version is
    // already 1, so the salt is checked after migrating.
    auto [rejected, output] = initialize(app, "abc");
    EXPECT_EQ(rejected.error(), "Invalid salt value. The value provided is not the correct length.");
    EXPECT_EQ(output, kMigrationOutput);
    EXPECT_EQ(*vantorell::store::database_version(app), 1);

    const std::string upper(44, 'C');
    // A 44-character salt is accepted and echoed back unchanged.
    auto accepted = initialize(app, upper).first;
    ASSERT_TRUE(accepted);
    EXPECT_EQ(nlohmann::json::parse(*accepted)["salt"], upper);
}

// Each case damages the version record of a migrated store that holds one data row and the base
// settings. The store then reads as a version below 1, and initialize runs the migration again;
// its "if not exists" statements keep the tables and rows, and its last statement adds one version
// row.
TEST(StoreMigration, UnversionedStoreIsMigratedAgainKeepingItsRows) {
    struct Case {
        const char* name;
        const char* arrange;  // what is done to a migrated store with rows
        std::int32_t version_read;
        std::int64_t version_rows_after;
    };
    // Emptying or dropping the table leaves only the new version row, so 1 row; a bad value keeps
    // its row beside the new one, so 2 rows. A value beyond 32 bits reads as 0 and -1 reads as -1,
    // both below 1.
    const Case cases[] = {
        {"version table empty", "delete from db_version", 0, 1},
        {"version table missing", "drop table db_version", 0, 1},
        {"version not a 32-bit number", "update db_version set version_number = 4294967296", 0, 2},
        {"version below zero", "update db_version set version_number = -1", -1, 2},  // compared signed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        store_fixture::migrate(app);
        store_fixture::insert_base_settings(app);
        {
            auto conn = open_store(app);
            ASSERT_TRUE(conn.execute("insert into data_records(data) values ('abcd')"));
            ASSERT_TRUE(conn.execute(c.arrange));
        }
        // The version as read after the damage and before the rerun.
        EXPECT_EQ(*vantorell::store::database_version(app), c.version_read);
        auto [answer, output] = initialize(app);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(output, kMigrationOutput);
        // All six base settings and the data row survive the rerun.
        EXPECT_EQ(count_rows(app, Table::settings), 6);
        EXPECT_EQ(count_rows(app, Table::data_records), 1);
        EXPECT_EQ(count_rows(app, Table::db_version), c.version_rows_after);
    }
}

// Nothing serialises first runs: racing ones on a new store must all succeed, each adding at most
// its own version row.
TEST(StoreMigration, RacingFirstRunsAllSucceed) {
    // Six threads initialize the same new store at once, and quiet swallows what they print.
    TestApp app;
    constexpr int kRuns = 6;
    std::vector<vantorell::Result<std::string>> answers(kRuns);
    {
        StdoutCapture quiet;
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i)
            threads.emplace_back([&, i] { answers[i] = cmd::initialize_application(app, ""); });
        for (auto& thread : threads) thread.join();
    }
    for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(*vantorell::store::database_version(app), 1);
    // Each run that migrates adds its own version row, so there are between 1 and kRuns rows, and
    // the version still reads 1.
    auto rows = count_rows(app, Table::db_version);
    EXPECT_GE(rows, 1);
    EXPECT_LE(rows, kRuns);
}

TEST(StoreMigration, NewerVersionRunsNothing) {
    TestApp app;
    store_fixture::migrate(app);
    // Version 2 is above the only migration's target, so initialize runs no statement and adds no
    // version row.
    ASSERT_TRUE(open_store(app).execute("update db_version set version_number = 2"));
    auto [answer, output] = initialize(app);
    ASSERT_TRUE(answer);
    EXPECT_EQ(output, "");
    EXPECT_EQ(count_rows(app, Table::db_version), 1);
}

TEST(StoreMigration, DuplicateKeysStopAtTheIndexAndLeaveVersionZero) {
    TestApp app;
    fs::create_directories(app.store_path().parent_path());
    {
        // A settings table with two 'k' rows exists before the first run, so the unique index
        // cannot be built.
        auto conn = sqlite::Connection::open(app.store_path().string(), {.create_if_missing = true});
        ASSERT_TRUE(
            conn->execute("create table settings (id integer primary key, key text not null, value text not "
                          "null, sensitive boolean not null default false)"));
        ASSERT_TRUE(conn->execute("insert into settings(key, value) values ('k', '1'), ('k', '2')"));
    }
    auto [answer, output] = initialize(app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to run migration. SQL: create unique index if not exists idx_settings_key on settings(key), "
              "Cause: error returned from database: (code: 2067) UNIQUE constraint failed: settings.key");
    // Statement 4 is the last one printed; statement 5 never ran.
    EXPECT_EQ(output, kMigrationOutput.substr(0, kMigrationOutput.rfind("Running SQL: ")));
    // db_version was created by an earlier statement but holds no row, so the version reads 0, and
    // both duplicate settings rows are kept.
    EXPECT_EQ(*vantorell::store::database_version(app), 0);
    EXPECT_EQ(count_rows(app, Table::db_version), 0);
    EXPECT_EQ(count_rows(app, Table::settings), 2);
}

TEST(StoreMigration, MigrationListHoldsOneMigrationToVersionOne) {
    const auto& list = vantorell::store::MIGRATIONS();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].target_version, 1);
    EXPECT_EQ(list[0].statements.size(), 5u);
    // Both calls return a reference to the same list object, which the address comparison shows.
    EXPECT_EQ(&list, &vantorell::store::MIGRATIONS());
}

TEST(StoreConnection, AbsentStoreFailsWithoutCreatingAFile) {
    TestApp app;
    // Connecting to an absent store fails and creates no file.
    auto pool = vantorell::store::connect_to_database(app);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error(), "Failed to connect to the '" + app.store_path().string() + "' database.");
    EXPECT_FALSE(fs::exists(app.store_path()));
    // database_version wraps the connect error in quotes, while get_standard_settings passes it on
    // unchanged.
    EXPECT_EQ(vantorell::store::database_version(app).error(),
              "Failed to get the database version. Cause: \"Failed to connect to the '" + app.store_path().string() +
                  "' database.\"");
    EXPECT_EQ(cmd::get_standard_settings(app).error(), pool.error());
}

TEST(StoreFile, HasBeenInitializedFollowsTheFileSystem) {
    TestApp app;
    fs::create_directories(app.store_path());  // a directory in the store's place
    // Anything at the store path counts, even a directory; a dangling link counts as absent, so
    // the check follows links.
    EXPECT_TRUE(cmd::has_been_initialized(app));
    fs::remove(app.store_path());
    fs::create_symlink(app.root() / "nowhere", app.store_path());  // dangling link
    EXPECT_FALSE(cmd::has_been_initialized(app));
}

TEST(StoreFile, DeleteRemovesOnlyTheFile) {
    TestApp app;
    // With no store, delete fails with the operating system's error text.
    auto missing = cmd::delete_database(app);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to remove database file. Cause: No such file or directory (os error 2)");

    store_fixture::migrate(app);
    const fs::path journal = app.store_path().string() + "-journal";
    // A stray journal file is written beside the migrated store.
    std::ofstream(journal) << "left by a crashed writer";
    ASSERT_TRUE(cmd::delete_database(app));
    EXPECT_FALSE(fs::exists(app.store_path()));
    EXPECT_TRUE(fs::is_directory(app.store_path().parent_path()));
    // Delete removes only the store file, and keeps its directory and the journal beside it.
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_FALSE(cmd::has_been_initialized(app));
    fs::remove(journal);

    // A later first run creates the file again in the surviving directory.
    auto [answer, output] = initialize(app);
    ASSERT_TRUE(answer);
    EXPECT_EQ(output, kMigrationOutput);
}

// Each case spoils the configuration directory before a first run. initialize must fail with the
// given OS error, print nothing and leave no store file.
TEST(StoreFile, BrokenLocationsGiveClearErrors) {
    struct Case {
        const char* name;
        // Captureless lambdas in the table convert to this plain function pointer.
        void (*arrange)(const fs::path& config_dir);
        std::string error;
    };
    const Case cases[] = {
        {"configuration directory is a plain file",
         [](const fs::path& config) {
             fs::create_directories(config.parent_path());
             std::ofstream(config) << "not a directory";
         },
         "Failed to check if the database exists. Cause: Not a directory (os error 20)"},
        // The store path reads as absent, but the db directory cannot be made in the link's place.
        {"db directory is a dangling link",
         [](const fs::path& config) {
             fs::create_directories(config);
             fs::create_symlink(config / "gone", config / "db");
         },
         "Failed to create the database directory. Cause: File exists (os error 17)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        const fs::path config = app.store_path().parent_path().parent_path();
        c.arrange(config);
        auto [answer, output] = initialize(app);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(output, "");
        EXPECT_FALSE(fs::exists(app.store_path()));
    }
}

// A 4096-byte file of 'x' in the store's place counts as initialized. It fails at the first
// migration statement and again when listing settings, and is left byte-identical.
TEST(StoreFile, FileThatIsNotADatabaseIsReportedAndKept) {
    TestApp app;
    fs::create_directories(app.store_path().parent_path());
    const std::string junk(4096, 'x');
    std::ofstream(app.store_path(), std::ios::binary) << junk;

    EXPECT_TRUE(cmd::has_been_initialized(app));
    auto answer = initialize(app).first;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to run migration. SQL: create table if not exists db_version (version_number integer not null), "
              "Cause: error returned from database: (code: 26) file is not a database");
    auto list = cmd::get_standard_settings(app);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(),
              "Error retrieving non-sensitive settings. Cause: error returned from database: (code: 26) "
              "file is not a database");
    EXPECT_EQ(read_file(app.store_path()), junk);
}

// Runs `body` in a child process with the rights of an ordinary user, so that file permissions
// bind even when the tests run as the superuser; `tree` is handed to that user first. Answers
// what the body reported as wrong (empty when everything held).
std::string as_ordinary_user(const fs::path& tree, const std::function<std::string()>& body) {
    // Without superuser rights, permissions already bind, so the body runs right here in this
    // process.
    if (geteuid() != 0) return body();
    // The tree is handed to this uid and gid with lchown, so links change owner themselves rather
    // than their targets.
    constexpr uid_t kNobody = 65534;
    // The recursive iterator does not yield the tree's root, so the root is handed over separately
    // afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return "cannot hand over " + entry.path().string();
    if (lchown(tree.c_str(), kNobody, kNobody) != 0) return "cannot hand over " + tree.string();

    int fds[2];
    // The pipe carries the child's report back to the parent.
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        // Groups are cleared first, then the gid and then the uid, because after setuid the
        // process can no longer change its groups or gid.
        bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
        std::string report = dropped ? body() : "cannot drop privileges";
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);  // the parent owns the temporary tree: run no destructors here
    }
    // Closing the parent's write end is what lets read return 0 once the child has exited.
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was killed or exited with a nonzero status adds this text, so the test fails
    // even when the body reported nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "the child did not finish cleanly";
    return report;
}

// The owner may list and enter the directory, but not create or remove entries in it.
const fs::perms kReadOnlyDir = fs::perms::owner_read | fs::perms::owner_exec;

TEST(StoreFile, ReadOnlyStoreDirectoryCannotReceiveTheStore) {
    TestApp app;
    fs::create_directories(app.store_path().parent_path());
    fs::permissions(app.store_path().parent_path(), kReadOnlyDir);
    // As an ordinary user, initialize must fail to create the file with a database error, and no
    // file may appear. The lambda gathers every problem into one string, which must come back
    // empty.
    EXPECT_EQ(as_ordinary_user(app.root(),
                               [&] {
                                   std::string wrong;
                                   auto answer = cmd::initialize_application(app, "");
                                   if (answer || !answer.error().starts_with("Failed to create the database file. "
                                                                             "Cause: error returned from database: "))
                                       wrong += "initialize answered: " + (answer ? *answer : answer.error()) + "\n";
                                   if (fs::exists(app.store_path())) wrong += "a store file was made\n";
                                   return wrong;
                               }),
              "");
}

// A store whose directory became read-only: reads work, writes fail cleanly, nothing is lost.
TEST(StoreFile, StoreInReadOnlyDirectoryRefusesWritesOnly) {
    TestApp app;
    store_fixture::migrate(app);
    store_fixture::insert_base_settings(app);
    fs::permissions(app.store_path().parent_path(), kReadOnlyDir);
    // Reading settings must work, while updating password.length must fail with a database error;
    // in SQLite's default journal mode a write needs a journal file beside the store, which the
    // read-only directory refuses.
    EXPECT_EQ(as_ordinary_user(app.root(),
                               [&] {
                                   std::string wrong;
                                   if (auto list = cmd::get_standard_settings(app); !list)
                                       wrong += "list failed: " + list.error() + "\n";
                                   auto update = cmd::update_password_generator_settings(app, 20, "numeric");
                                   if (update || !update.error().starts_with("Error updating the password.length "
                                                                             "setting data. Cause: error returned "
                                                                             "from database: "))
                                       wrong += "update answered: " + (update ? "success" : update.error()) + "\n";
                                   return wrong;
                               }),
              "");
    // Back in the parent process, the stored values are still the base ones.
    EXPECT_EQ(store_fixture::stored_value(app, "password.length"), "12");
    EXPECT_EQ(store_fixture::stored_value(app, "password.character_set"), "alphanumeric_mixed");
}

}  // namespace
