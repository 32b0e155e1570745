// The page's file operations and their scope, on real files in a temporary directory: only the
// path a window's last open dialog (reading) or save dialog (writing) returned is admitted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"
#include "support/test_app.hpp"
#include "unit/platform/fake_host.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;
using platform::plugins::FsScope;

using fake_host::Answer;
using fake_host::FakeHost;

// Fixture for each test: a fresh temporary directory, a fake host, and an fs plugin set up on that
// host. It also holds the scope into which tests record dialog picks directly, and the plugin's
// answers then follow those picks. A source file with content exists from the start, while the
// target file does not exist yet.
class FsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // setup runs against host_ before the scope is fetched from host_.app(), so scope_ is the
        // object whose recorded picks decide what the plugin's calls admit.
        plugin_ = platform::plugins::make_fs_plugin();
        ASSERT_NE(plugin_, nullptr);
        plugin_->setup(host_);
        scope_ = platform::plugins::shared_fs_scope(host_.app());
        // Several cases depend on target_ being absent until something writes it, so only source_
        // is created here.
        source_ = dir_.path() / "import.json";
        target_ = dir_.path() / "export.json";
        write(source_, "{\"items\": []}\n");
    }

    // The one-hour limit makes this the blocking form. Tests that expect a call to hang use
    // call_within with a short limit instead. Calls come from window "main" unless told otherwise.
    Answer call(const std::string& operation, const Json& args, const std::string& window = "main") {
        return *call_within(operation, args, std::chrono::hours(1), window);
    }

    // The answer, or nothing when none came within `limit` (the call still runs on).
    std::optional<Answer> call_within(const std::string& operation, const Json& args, std::chrono::milliseconds limit,
                                      const std::string& window = "main") {
        // The window name is passed through because the scope keeps picks per window, and a pick
        // in one window admits nothing in another.
        return fake_host::call_within(*plugin_, host_, operation, args, limit, window);
    }

    // Binary mode writes the bytes exactly as given, so line endings and invalid sequences reach
    // the file unchanged.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Gives nullopt when the file cannot be opened, so a missing file differs from an empty one;
    // EXPECT_EQ then compares the optional against a plain string.
    static std::optional<std::string> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Declared first, so it is built first and destroyed last: members are destroyed in reverse
    // order, and the plugin and scope go before the directory they point into.
    testing_support::TempDir dir_;
    FakeHost host_;
    std::unique_ptr<platform::Plugin> plugin_;
    std::shared_ptr<FsScope> scope_;
    fs::path source_, target_;
};

// Table-driven: each case clears both windows' picks, records at most one pick, then reads or
// writes source_ or target_ from window "main" and checks the answer and the files.
TEST_F(FsPluginTest, AdmitsOnlyThePathTheMatchingDialogReturned) {
    enum class Pick { none, open_source, open_cancelled, save_target, other_window_saves };
    struct Case {
        const char* what;
        Pick pick;
        std::string operation;
        bool on_target;
        bool allowed;
    };
    // Reading is admitted only by an open pick and writing only by a save pick, so "read the saved
    // file" and "write the opened file" are both refused.
    const Case cases[] = {
        {"write with no dialog", Pick::none, "write_text_file", true, false},
        {"read with no dialog", Pick::none, "read_text_file", false, false},
        {"write the saved file", Pick::save_target, "write_text_file", true, true},
        {"read the saved file", Pick::save_target, "read_text_file", true, false},
        {"read the opened file", Pick::open_source, "read_text_file", false, true},
        {"write the opened file", Pick::open_source, "write_text_file", false, false},
        {"read another file after an open", Pick::open_source, "read_text_file", true, false},
        {"read after a cancelled open", Pick::open_cancelled, "read_text_file", false, false},
        {"write what another window saved", Pick::other_window_saves, "write_text_file", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the picks: an empty list clears main's open pick, and nullptr clears the save
        // pick of each window. Without this, a pick from an earlier case would carry into the
        // next.
        scope_->picked_for_reading("main", {});
        scope_->picked_for_writing("main", nullptr);
        scope_->picked_for_writing("other", nullptr);
        switch (c.pick) {
            case Pick::none: break;
            case Pick::open_source: scope_->picked_for_reading("main", {source_}); break;
            // A later empty pick replaces the earlier one, so a cancelled open dialog withdraws
            // what the previous open had admitted.
            case Pick::open_cancelled:
                scope_->picked_for_reading("main", {source_});
                scope_->picked_for_reading("main", {});
                break;
            case Pick::save_target: scope_->picked_for_writing("main", &target_); break;
            // The save is recorded for window "other" while the call comes from "main", so the
            // write must be refused.
            case Pick::other_window_saves: scope_->picked_for_writing("other", &target_); break;
        }
        // Removing target_ and resetting source_ each time lets the refusal branch prove that
        // nothing was written.
        fs::remove(target_);
        write(source_, "original");
        const fs::path path = c.on_target ? target_ : source_;
        Json args{{"path", path.string()}};
        if (c.operation == "write_text_file") args["data"] = "written";
        auto answer = call(c.operation, args);

        EXPECT_EQ(answer.ok, c.allowed) << answer.value;
        if (!c.allowed) {
            // The refusal names the path exactly as the page sent it.
            EXPECT_NE(answer.value.get<std::string>().find("Not allowed: path \"" + path.string() + "\""),
                      std::string::npos)
                << answer.value;
            // Nothing was written.
            EXPECT_EQ(read(source_), "original");
            // target_ was removed above, so its existence here would mean a refused write still
            // created the file.
            EXPECT_FALSE(fs::exists(target_));
        } else if (c.operation == "write_text_file") {
            EXPECT_EQ(read(path), "written");
        } else {
            // A read answers the file's text as a JSON string, which compares equal to "original".
            EXPECT_EQ(answer.value, "original");
        }
    }
}

// Folder "sub" does not exist on disk, so the dotted path only matches target_ once its "." and
// ".." parts are normalised away: dir/./sub/../export.json becomes dir/export.json.
TEST_F(FsPluginTest, ComparesPathsInNormalForm) {
    scope_->picked_for_writing("main", &target_);
    const auto dotted = (dir_.path() / "." / "sub" / ".." / "export.json").string();
    auto answer = call("write_text_file", {{"path", dotted}, {"data", "[1]"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(read(target_), "[1]");
    // Refused although its last part matches the saved file's name, because a relative path is not
    // the picked path.
    EXPECT_FALSE(call("write_text_file", {{"path", "export.json"}, {"data", "x"}}).ok);  // relative
}

// The first case must come back byte for byte, its line endings included. In the second, the
// single invalid byte is replaced by the three bytes shown, and the rest of the text is kept.
TEST_F(FsPluginTest, ReadsTextLosslesslyOrWithReplacementCharacters) {
    // One pick covers each rewrite below, because changing a file's content does not make it
    // another file.
    scope_->picked_for_reading("main", {source_});
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFname,pass\r\nä,€\n", "\xEF\xBB\xBFname,pass\r\nä,€\n"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        write(source_, c.bytes);
        auto answer = call("read_text_file", {{"path", source_.string()}});
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value, c.text);
    }
}

// CRLF and LF both end a line, an empty line comes back as "", and a last line without a newline
// is still returned. The end is answered with null. The bound of six is above the five answers
// expected, so a reader that never ends fails the comparison instead of looping.
TEST_F(FsPluginTest, ReadsLinesOneCallAtATime) {
    write(source_, "first\r\nsecond\n\nlast");
    scope_->picked_for_reading("main", {source_});
    // The answer is a resource id, which each later call passes back as "rid".
    auto opened = call("read_text_file_lines", {{"path", source_.string()}});
    ASSERT_TRUE(opened.ok) << opened.value;
    std::vector<Json> lines;
    for (int i = 0; i < 6; ++i) {
        auto next = call("read_text_file_lines_next", {{"rid", opened.value}});
        ASSERT_TRUE(next.ok) << next.value;
        if (next.value.is_null()) break;
        lines.push_back(next.value);
    }
    EXPECT_EQ(lines, (std::vector<Json>{"first", "second", "", "last"}));
}

// A missing file is not an error for "exists", but it is for reading. Arguments of the wrong type
// or missing data are refused, and nothing is created.
TEST_F(FsPluginTest, ReportsMissingFilesAndBadArguments) {
    fs::remove(source_);
    // The pick still names the removed file, so the calls below get past the scope and reach the
    // file system.
    scope_->picked_for_reading("main", {source_});
    auto exists = call("exists", {{"path", source_.string()}});
    ASSERT_TRUE(exists.ok);
    EXPECT_EQ(exists.value, false);
    auto missing = call("read_text_file", {{"path", source_.string()}});
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("failed to open"), std::string::npos) << missing.value;
    // A path given as a number instead of a string.
    EXPECT_FALSE(call("read_text_file", {{"path", 7}}).ok);
    scope_->picked_for_writing("main", &target_);
    EXPECT_FALSE(call("write_text_file", {{"path", target_.string()}}).ok);  // no data
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(FsPluginTest, OpensRegularFilesOnly) {
    // A device that never ends, a FIFO that no one writes, a directory: each is refused at once,
    // and the group's worker is free for the next call.
    const auto zero_link = dir_.path() / "zero.json";
    // /dev/zero never reaches an end. The .json name shows that the file's type, not its name, is
    // what gets it refused.
    fs::create_symlink("/dev/zero", zero_link);
    const auto fifo = dir_.path() / "fifo.csv";
    // No one opens the FIFO's other end, so an open that blocks would wait forever. Hence the
    // ten-second limit below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir_.path() / "folder.json";
    fs::create_directory(folder);
    struct Case {
        fs::path path;
        const char* operation;
    };
    const Case cases[] = {
        {zero_link, "read_text_file"}, {zero_link, "read_file"},  {zero_link, "read_text_file_lines"},
        {fifo, "read_text_file"},      {fifo, "read_file"},       {fifo, "read_text_file_lines"},
        {folder, "read_text_file"},    {fifo, "write_text_file"}, {zero_link, "write_text_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + c.operation);
        const bool writes = std::string(c.operation) == "write_text_file";
        // Writes are admitted by a save pick and reads by an open pick, matching the scope rules
        // tested above.
        if (writes) scope_->picked_for_writing("main", &c.path);
        else scope_->picked_for_reading("main", {c.path});
        Json args{{"path", c.path.string()}};
        if (writes) args["data"] = "{}";
        auto answer = call_within(c.operation, args, std::chrono::seconds(10));
        if (!answer) {
            // Unblock the worker so that the run can go on, then fail.
            int other_end = ::open(fifo.c_str(), (writes ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
            if (other_end >= 0) ::close(other_end);
            ADD_FAILURE() << "no answer within 10 s";
            continue;
        }
        // The dump is cut to 200 characters, since a read of /dev/zero that got through could be
        // very large.
        ASSERT_FALSE(answer->ok) << answer->value.dump().substr(0, 200);
        const auto text = answer->value.get<std::string>();
        // The refusal comes as a failure to open, naming the path, before any data is read or
        // written.
        EXPECT_TRUE(text.starts_with("failed to open \"" + c.path.string() + "\": ")) << text;

        // After each refusal an ordinary read must still answer within the limit, which shows the
        // worker is not held by the refused file.
        scope_->picked_for_reading("main", {source_});
        write(source_, "next");
        auto next = call_within("read_text_file", {{"path", source_.string()}}, std::chrono::seconds(10));
        ASSERT_TRUE(next.has_value()) << "the worker is held";
        EXPECT_EQ(next->value, "next");
    }
}

TEST_F(FsPluginTest, RefusesFilesAboveTheReadCap) {
    // A sparse file one byte over the cap: the size is refused before anything is read.
    const auto big = dir_.path() / "big.json";
    { std::ofstream(big.string()).put('x'); }
    // Only one byte is written, so the file is sparse at kPageFileReadLimit + 1 bytes, and the
    // size alone must decide the refusal.
    fs::resize_file(big, platform::plugins::kPageFileReadLimit + 1);
    scope_->picked_for_reading("main", {big});
    for (const char* operation : {"read_text_file", "read_file", "read_text_file_lines"}) {
        SCOPED_TRACE(operation);
        auto answer = call(operation, {{"path", big.string()}});
        ASSERT_FALSE(answer.ok);
        // The line reader gets the same message as the whole-file reads, so it too checks the size
        // at open and not while reading lines.
        EXPECT_EQ(answer.value, "failed to read \"" + big.string() + "\": the file is larger than 128 MiB");
    }
}

// New files and overwritten files end up readable and writable by the owner only. An append keeps
// the existing file, with both its mode and its content.
TEST_F(FsPluginTest, WrittenFilesAreForTheOwnerOnly) {
    struct Case {
        const char* what;
        std::optional<fs::perms> before;  // nullopt: no file yet
        bool append;
        fs::perms after;
        const char* text;
    };
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    const auto shared = owner_only | fs::perms::group_read | fs::perms::others_read;
    const Case cases[] = {
        {"a new export", std::nullopt, false, owner_only, "{secrets}"},
        {"an export over a readable file", shared, false, owner_only, "{secrets}"},
        {"an append to a new file", std::nullopt, true, owner_only, "{secrets}"},
        {"an append to a readable file", shared, true, shared, "old{secrets}"},
    };
    // Umask 022 would normally give a created file group and others read access, so an owner-only
    // result must come from the plugin. The old mask is restored after the loop.
    const mode_t saved = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target_);
        if (c.before) {
            write(target_, "old");
            // Set after writing, so the file starts with group and others able to read it.
            fs::permissions(target_, *c.before);
        }
        scope_->picked_for_writing("main", &target_);
        auto answer = call("write_text_file",
                           {{"path", target_.string()}, {"data", "{secrets}"}, {"options", {{"append", c.append}}}});
        ASSERT_TRUE(answer.ok) << answer.value;
        // For "an export over a readable file", the shared mode becomes owner_only, so an
        // overwrite does not inherit the old mode.
        EXPECT_EQ(fs::status(target_).permissions(), c.after);
        EXPECT_EQ(read(target_), c.text);
    }
    ::umask(saved);
}

// Counts the entries in /proc/self/fd. The iterator's own descriptor is counted each time too, so
// differences between two counts are exact.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A picked file is the file that was picked: whatever has taken its place since the pick (a link
// to another file, another file renamed over it, a link on the way to it) is refused, and nothing
// is read or written through it. A link the user picked is the file it led to at the pick.
TEST_F(FsPluginTest, APickedFileIsTheFileThatWasPicked) {
    const auto secret = dir_.path() / "secret.txt";
    const auto elsewhere = dir_.path() / "elsewhere";
    const auto folder = dir_.path() / "folder";
    const auto inside = folder / "import.json";
    enum class Swap { none, edited_in_place, link_to_secret, link_to_proc, renamed_over, folder_linked };
    struct Case {
        const char* what;
        Swap swap;
        const char* operation;
        const char* refusal;  // nullptr: the picked file is read or written
    };
    // There are two refusals: a symbolic link now on the path, or a different file now at the
    // picked name.
    const char* kLink = "the path now leads through a symbolic link, so it is not the file that was picked";
    const char* kOther = "it is no longer the file that was picked";
    const Case cases[] = {
        {"read, unchanged", Swap::none, "read_text_file", nullptr},
        {"read, edited in place", Swap::edited_in_place, "read_text_file", nullptr},
        {"read, a link to another file", Swap::link_to_secret, "read_text_file", kLink},
        {"read bytes, a link to another file", Swap::link_to_secret, "read_file", kLink},
        {"read lines, a link to another file", Swap::link_to_secret, "read_text_file_lines", kLink},
        {"read, a link to the program's environment", Swap::link_to_proc, "read_text_file", kLink},
        {"read, another file renamed over it", Swap::renamed_over, "read_text_file", kOther},
        {"read lines, another file renamed over it", Swap::renamed_over, "read_text_file_lines", kOther},
        {"read, its folder a link to another", Swap::folder_linked, "read_text_file", kLink},
        {"list, the folder picked a link to another", Swap::folder_linked, "read_dir", kLink},
        {"write, unchanged", Swap::none, "write_text_file", nullptr},
        {"write, a link to another file", Swap::link_to_secret, "write_text_file", kLink},
        {"write, another file renamed over it", Swap::renamed_over, "write_text_file", kOther},
        {"write, its folder a link to another", Swap::folder_linked, "write_text_file", kLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string operation = c.operation;
        const bool writes = operation == "write_text_file";
        const bool lists = operation == "read_dir";
        // Each case rebuilds both folders from scratch, and folder.old is removed at the end, so
        // no swap carries into the next case.
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        write(inside, "picked");
        write(secret, "SECRET");
        write(elsewhere / "import.json", "elsewhere");
        // read_dir picks the folder itself, while the other operations pick the file inside it.
        const fs::path picked = lists ? folder : inside;
        // The pick is recorded before the swap, so the scope holds the file as it was when picked.
        if (writes) scope_->picked_for_writing("main", &picked);
        else scope_->picked_for_reading("main", {picked});

        switch (c.swap) {
            case Swap::none: break;
            case Swap::edited_in_place: write(inside, "edited"); break;
            case Swap::link_to_secret:
                fs::remove(inside);
                fs::create_symlink(secret, inside);
                break;
            case Swap::link_to_proc:
                fs::remove(inside);
                fs::create_symlink("/proc/self/environ", inside);
                break;
            // Renaming another file onto the same name leaves a different file behind the
            // unchanged path.
            case Swap::renamed_over:
                write(dir_.path() / "other.json", "other");
                fs::rename(dir_.path() / "other.json", inside);
                break;
            // The folder is moved aside, so the picked file still exists as
            // folder.old/import.json, and a link to "elsewhere" takes its name. The path now goes
            // through a link in a parent folder.
            case Swap::folder_linked:
                fs::rename(folder, dir_.path() / "folder.old");
                fs::create_symlink(elsewhere, folder);
                break;
        }
        Json args{{"path", picked.string()}};
        if (writes) args["data"] = "written";
        auto answer = call(operation, args);
        if (c.swap == Swap::folder_linked) {
            // Where the kernel cannot refuse a link on the way, the file found there is still not
            // the one picked.
            ASSERT_FALSE(answer.ok) << answer.value;
            const auto text = answer.value.get<std::string>();
            EXPECT_TRUE(text.find(kLink) != std::string::npos || text.find(kOther) != std::string::npos) << text;
        } else if (c.refusal) {
            ASSERT_FALSE(answer.ok) << answer.value;
            // When the kernel can refuse the link itself, the message is exact and names the
            // picked path.
            EXPECT_EQ(answer.value, "failed to open \"" + picked.string() + "\": " + c.refusal);
        } else {
            ASSERT_TRUE(answer.ok) << answer.value;
            // A file edited in place is still the picked file, so its new content is what comes
            // back.
            if (writes) EXPECT_EQ(read(inside), "written");
            else EXPECT_EQ(answer.value, c.swap == Swap::edited_in_place ? "edited" : "picked");
        }
        // Nothing reached through what took the file's place.
        EXPECT_EQ(read(secret), "SECRET");
        EXPECT_EQ(read(elsewhere / "import.json"), "elsewhere");
        // Only folder_linked leaves folder.old behind. Removing it keeps the next case's setup
        // independent of this one.
        fs::remove_all(dir_.path() / "folder.old");
    }
}

TEST_F(FsPluginTest, APickedLinkIsTheFileItLedToAndANewFileIsKeptAfterItsFirstWrite) {
    const auto real = dir_.path() / "real.json";
    const auto link = dir_.path() / "link.json";
    write(real, "real");
    fs::create_symlink(real, link);
    // The picked path is the link itself, and the scope keeps the file it led to at that moment.
    scope_->picked_for_reading("main", {link});
    auto read_link = call("read_text_file", {{"path", link.string()}});
    ASSERT_TRUE(read_link.ok) << read_link.value;
    EXPECT_EQ(read_link.value, "real");
    // The link now leads elsewhere: what it led to at the pick is still the file read.
    const auto other = dir_.path() / "other.json";
    write(other, "other");
    fs::remove(link);
    fs::create_symlink(other, link);
    // The link now leads to other.json, yet the read still answers "real", the file held since the
    // pick.
    EXPECT_EQ(call("read_text_file", {{"path", link.string()}}).value, "real");

    // A folder picked is listed as it is, its links as links.
    const auto folder = dir_.path() / "folder";
    fs::create_directory(folder);
    write(folder / "a.csv", "a");
    fs::create_directory(folder / "sub");
    fs::create_symlink(folder / "a.csv", folder / "b.csv");
    scope_->picked_for_reading("main", {folder});
    auto listed = call("read_dir", {{"path", folder.string()}});
    ASSERT_TRUE(listed.ok) << listed.value;
    std::map<std::string, Json> entries;
    // Entries are keyed by name so their order in the answer does not matter.
    for (const auto& entry : listed.value) entries[entry.at("name").get<std::string>()] = entry;
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["a.csv"],
              Json({{"name", "a.csv"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
    EXPECT_EQ(entries["sub"], Json({{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
    // The entry for b.csv reports the type of the file the link leads to (isFile true) together
    // with isSymlink true.
    EXPECT_EQ(entries["b.csv"],
              Json({{"name", "b.csv"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", true}}));

    // A new export: made by the first write, appended to by the next, and then held to.
    fs::remove(target_);
    // target_ does not exist when the save pick is recorded. The first write creates it, and from
    // then on that created file is the one held.
    scope_->picked_for_writing("main", &target_);
    ASSERT_TRUE(call("write_text_file", {{"path", target_.string()}, {"data", "one"}}).ok);
    ASSERT_TRUE(
        call("write_text_file", {{"path", target_.string()}, {"data", ",two"}, {"options", {{"append", true}}}}).ok);
    EXPECT_EQ(read(target_), "one,two");
    write(other, "other");
    // Another file renamed onto the name is refused, and its content is left as it was.
    fs::rename(other, target_);
    auto swapped = call("write_text_file", {{"path", target_.string()}, {"data", "three"}});
    ASSERT_FALSE(swapped.ok);
    EXPECT_EQ(swapped.value, "failed to open \"" + target_.string() + "\": it is no longer the file that was picked");
    EXPECT_EQ(read(target_), "other");
    // A file gone since is made anew.
    fs::remove(target_);
    ASSERT_TRUE(call("write_text_file", {{"path", target_.string()}, {"data", "four"}}).ok);
    EXPECT_EQ(read(target_), "four");
}

// Line readers hold a descriptor each: no more than the cap are open at once, and each gives its
// place and descriptor back at the end of its file or when the page releases it.
TEST_F(FsPluginTest, LineReadersAreCappedAndCloseAtTheEndOfTheirFile) {
    using platform::plugins::kPageLineReaderCap;
    write(source_, "one\ntwo");
    scope_->picked_for_reading("main", {source_});
    // Counted after the pick and before any reader opens, so later counts are relative to this
    // baseline.
    const std::size_t before = open_descriptors();
    std::vector<Json> readers;
    std::size_t refused = 0;
    // Successful opens are kept as reader ids. Each refusal is counted, and its message is checked
    // for the cap and the way out.
    for (int i = 0; i < 998; ++i) {
        auto opened = call("read_text_file_lines", {{"path", source_.string()}});
        if (opened.ok) {
            readers.push_back(opened.value);
            continue;
        }
        ++refused;
        EXPECT_EQ(opened.value, "failed to open \"" + source_.string() + "\": " + std::to_string(kPageLineReaderCap) +
                                    " line readers are open already: read one to its end or release it first");
    }
    EXPECT_EQ(readers.size(), static_cast<std::size_t>(kPageLineReaderCap));
    EXPECT_EQ(refused, 998u - kPageLineReaderCap);
    // Each open reader holds exactly one descriptor, and a refused open holds none.
    EXPECT_EQ(open_descriptors(), before + kPageLineReaderCap);

    // Read to its end: the last line closes the file, later calls answer the end.
    std::vector<Json> lines;
    // The third and fourth calls both answer null: a reader past its end keeps answering the end
    // instead of failing.
    for (int i = 0; i < 4; ++i) lines.push_back(call("read_text_file_lines_next", {{"rid", readers[0]}}).value);
    EXPECT_EQ(lines, (std::vector<Json>{"one", "two", nullptr, nullptr}));
    // Reaching the end closed that reader's descriptor, leaving cap - 1 open.
    EXPECT_EQ(open_descriptors(), before + kPageLineReaderCap - 1);
    // The freed place admits exactly one new reader, and the one after it is refused again.
    auto another = call("read_text_file_lines", {{"path", source_.string()}});
    ASSERT_TRUE(another.ok) << another.value;
    EXPECT_FALSE(call("read_text_file_lines", {{"path", source_.string()}}).ok);

    // Released by the page before its end.
    ASSERT_TRUE(host_.resources().close(readers[1].get<platform::ResourceTable::Rid>()));
    EXPECT_EQ(open_descriptors(), before + kPageLineReaderCap - 1);
    EXPECT_TRUE(call("read_text_file_lines", {{"path", source_.string()}}).ok);
    // A page that is gone gives all of them back.
    host_.resources().close_all();
    // close_all releases each remaining reader, including readers never read, and brings the count
    // back to the baseline.
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
