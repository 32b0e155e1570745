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
#include <optional>
#include <sstream>

#include "context/context.hpp"
#include "platform/plugin.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;
using platform::plugins::FsScope;

class FakeHost final : public platform::PluginHost {
public:
    host::AppHandle& app() override { return app_; }
    platform::ResourceTable& resources() override { return resources_; }
    const context::AppContext& context() const override { return context_; }
    GtkWindow* window(std::string_view) override { return nullptr; }
    WebKitWebView* web_view(std::string_view) override { return nullptr; }
    void eval_in_page(std::string_view, std::string) override {}
    void run_on_main(std::function<void()> work) override { work(); }

private:
    testing_support::TestApp app_;
    platform::ResourceTable resources_;
    context::AppContext context_;
};

struct Answer {
    bool ok = false;
    Json value;
};

class FsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = platform::plugins::make_fs_plugin();
        ASSERT_NE(plugin_, nullptr);
        plugin_->setup(host_);
        scope_ = platform::plugins::shared_fs_scope(host_.app());
        source_ = dir_.path() / "import.json";
        target_ = dir_.path() / "export.json";
        write(source_, "{\"items\": []}\n");
    }

    Answer call(const std::string& operation, const Json& args, const std::string& window = "main") {
        return *call_within(operation, args, std::chrono::hours(1), window);
    }

    // The answer, or nothing when none came within `limit` (the call still runs on).
    std::optional<Answer> call_within(const std::string& operation, const Json& args, std::chrono::milliseconds limit,
                                      const std::string& window = "main") {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto future = answered->get_future();
        host::Responder responder([answered](bool ok, Json value) { answered->set_value({ok, std::move(value)}); });
        platform::CallContext context{window, "vantorell://localhost/application.html", nullptr, nullptr, host_};
        plugin_->handle(operation, args, context, responder);
        responder = host::Responder(nullptr);  // only the plugin's copy is left
        if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::optional<std::string> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    testing_support::TempDir dir_;
    FakeHost host_;
    std::unique_ptr<platform::Plugin> plugin_;
    std::shared_ptr<FsScope> scope_;
    fs::path source_, target_;
};

TEST_F(FsPluginTest, AdmitsOnlyThePathTheMatchingDialogReturned) {
    enum class Pick { none, open_source, open_cancelled, save_target, other_window_saves };
    struct Case {
        const char* what;
        Pick pick;
        std::string operation;
        bool on_target;
        bool allowed;
    };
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
        scope_->picked_for_reading("main", {});
        scope_->picked_for_writing("main", nullptr);
        scope_->picked_for_writing("other", nullptr);
        switch (c.pick) {
            case Pick::none: break;
            case Pick::open_source: scope_->picked_for_reading("main", {source_}); break;
            case Pick::open_cancelled:
                scope_->picked_for_reading("main", {source_});
                scope_->picked_for_reading("main", {});
                break;
            case Pick::save_target: scope_->picked_for_writing("main", &target_); break;
            case Pick::other_window_saves: scope_->picked_for_writing("other", &target_); break;
        }
        fs::remove(target_);
        write(source_, "original");
        const fs::path path = c.on_target ? target_ : source_;
        Json args{{"path", path.string()}};
        if (c.operation == "write_text_file") args["data"] = "written";
        auto answer = call(c.operation, args);

        EXPECT_EQ(answer.ok, c.allowed) << answer.value;
        if (!c.allowed) {
            EXPECT_NE(answer.value.get<std::string>().find("Not allowed: path \"" + path.string() + "\""),
                      std::string::npos)
                << answer.value;
            // Nothing was written.
            EXPECT_EQ(read(source_), "original");
            EXPECT_FALSE(fs::exists(target_));
        } else if (c.operation == "write_text_file") {
            EXPECT_EQ(read(path), "written");
        } else {
            EXPECT_EQ(answer.value, "original");
        }
    }
}

TEST_F(FsPluginTest, ComparesPathsInNormalForm) {
    scope_->picked_for_writing("main", &target_);
    const auto dotted = (dir_.path() / "." / "sub" / ".." / "export.json").string();
    auto answer = call("write_text_file", {{"path", dotted}, {"data", "[1]"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(read(target_), "[1]");
    EXPECT_FALSE(call("write_text_file", {{"path", "export.json"}, {"data", "x"}}).ok);  // relative
}

TEST_F(FsPluginTest, ReadsTextLosslesslyOrWithReplacementCharacters) {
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

TEST_F(FsPluginTest, ReadsLinesOneCallAtATime) {
    write(source_, "first\r\nsecond\n\nlast");
    scope_->picked_for_reading("main", {source_});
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

TEST_F(FsPluginTest, ReportsMissingFilesAndBadArguments) {
    fs::remove(source_);
    scope_->picked_for_reading("main", {source_});
    auto exists = call("exists", {{"path", source_.string()}});
    ASSERT_TRUE(exists.ok);
    EXPECT_EQ(exists.value, false);
    auto missing = call("read_text_file", {{"path", source_.string()}});
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("failed to open"), std::string::npos) << missing.value;
    EXPECT_FALSE(call("read_text_file", {{"path", 7}}).ok);
    scope_->picked_for_writing("main", &target_);
    EXPECT_FALSE(call("write_text_file", {{"path", target_.string()}}).ok);  // no data
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(FsPluginTest, OpensRegularFilesOnly) {
    // A device that never ends, a FIFO that no one writes, a directory: each is refused at once,
    // and the group's worker is free for the next call.
    const auto zero_link = dir_.path() / "zero.json";
    fs::create_symlink("/dev/zero", zero_link);
    const auto fifo = dir_.path() / "fifo.csv";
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
        ASSERT_FALSE(answer->ok) << answer->value.dump().substr(0, 200);
        const auto text = answer->value.get<std::string>();
        EXPECT_TRUE(text.starts_with("failed to open \"" + c.path.string() + "\": ")) << text;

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
    fs::resize_file(big, platform::plugins::kPageFileReadLimit + 1);
    scope_->picked_for_reading("main", {big});
    for (const char* operation : {"read_text_file", "read_file", "read_text_file_lines"}) {
        SCOPED_TRACE(operation);
        auto answer = call(operation, {{"path", big.string()}});
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "failed to read \"" + big.string() + "\": the file is larger than 128 MiB");
    }
}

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
    const mode_t saved = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target_);
        if (c.before) {
            write(target_, "old");
            fs::permissions(target_, *c.before);
        }
        scope_->picked_for_writing("main", &target_);
        auto answer = call("write_text_file",
                           {{"path", target_.string()}, {"data", "{secrets}"}, {"options", {{"append", c.append}}}});
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(fs::status(target_).permissions(), c.after);
        EXPECT_EQ(read(target_), c.text);
    }
    ::umask(saved);
}

}  // namespace
