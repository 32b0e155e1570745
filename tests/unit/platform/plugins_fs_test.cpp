// The page's file operations and their scope, on real files in a temporary directory: only the
// path a window's last open dialog (reading) or save dialog (writing) returned is admitted.
#include <gtest/gtest.h>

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
    platform::AppHandle& app() override { return app_; }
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
        std::promise<Answer> answered;
        auto future = answered.get_future();
        platform::Responder responder([&answered](bool ok, Json value) { answered.set_value({ok, std::move(value)}); });
        platform::CallContext context{window, "vantorell://localhost/application.html", nullptr, nullptr, host_};
        plugin_->handle(operation, args, context, responder);
        responder = platform::Responder(nullptr);  // only the plugin's copy is left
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
                      std::string::npos) << answer.value;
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

}  // namespace
