// The page's binary file read costs memory in proportion to the file: a 100 MB file read in a
// child process of its own, whose peak resident size is compared with the file's size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "platform/plugin.hpp"
#include "platform/plugins/fs_scope.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"
#include "support/test_app.hpp"

namespace {

using platform::Json;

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

constexpr std::size_t kFileSize = 100'000'000;

unsigned char byte_at(std::size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xff); }

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In the child: reads the file through the plugin and checks every byte; answers "<peak KiB>
// <baseline KiB> <what was wrong, if anything>".
std::string read_in_child(const std::string& path) {
    FakeHost host;
    auto plugin = platform::plugins::make_fs_plugin();
    plugin->setup(host);
    platform::plugins::shared_fs_scope(host.app())->picked_for_reading("main", {path});
    const long baseline = peak_resident_kib();

    auto answered = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto future = answered->get_future();
    platform::Responder responder([answered](bool ok, Json value) { answered->set_value({ok, std::move(value)}); });
    platform::CallContext call{"main", "vantorell://localhost/application.html", nullptr, nullptr, host};
    plugin->handle("read_file", Json{{"path", path}}, call, responder);
    responder = platform::Responder(nullptr);
    auto [ok, value] = future.get();
    std::string wrong;
    if (!ok) {
        wrong = "refused: " + value.dump();
    } else if (!value.is_binary()) {
        wrong = "not bytes but " + std::string(value.type_name());
    } else if (value.get_binary().size() != kFileSize) {
        wrong = "read " + std::to_string(value.get_binary().size()) + " bytes";
    } else {
        const auto& bytes = value.get_binary();
        for (std::size_t i = 0; i < bytes.size() && wrong.empty(); ++i)
            if (bytes[i] != byte_at(i)) wrong = "byte " + std::to_string(i) + " differs";
    }
    return std::to_string(peak_resident_kib()) + " " + std::to_string(baseline) + " " + wrong;
}

TEST(BinaryReadTest, PeakMemoryIsASmallMultipleOfTheFile) {
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "picked.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t done = 0; done < kFileSize; done += block.size()) {
            const std::size_t n = std::min(block.size(), kFileSize - done);
            for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>(byte_at(done + i));
            out.write(block.data(), static_cast<std::streamsize>(n));
        }
    }

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        std::string report = read_in_child(path);
        ssize_t written = write(pipe_fds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    long peak = 0, baseline = 0;
    int consumed = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%ld %ld %n", &peak, &baseline, &consumed), 2) << report;
    EXPECT_EQ(report.substr(consumed), "") << "the bytes as the page would get them";
    const double grown = static_cast<double>(peak - baseline) * 1024;
    std::printf("binary read of %zu bytes: peak %.0f MB above the %.0f MB before the read (%.2f x the file)\n",
                kFileSize, grown / 1e6, baseline * 1024 / 1e6, grown / kFileSize);
    // The file's bytes as read, and the answer's own copy of them.
    EXPECT_LE(grown, 2.5 * kFileSize);
}

}  // namespace
