// The page's binary file read costs memory in proportion to the file: a 100 MB file read in a
// child process of its own, whose peak resident size is compared with the file's size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plugins/fs_scope.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"
#include "unit/platform/child_cost.hpp"
#include "unit/platform/fake_host.hpp"

namespace {

constexpr std::size_t kFileSize = 100'000'000;

unsigned char byte_at(std::size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xff); }

// In the child: reads the file through the plugin as the page would; answers what was wrong, if
// anything, with the bytes as the page would get them.
std::string read_as_the_page(const std::string& path) {
    fake_host::FakeHost host;
    auto plugin = platform::plugins::make_fs_plugin();
    plugin->setup(host);
    platform::plugins::shared_fs_scope(host.app())->picked_for_reading("main", {path});
    auto answer = fake_host::call_within(*plugin, host, "read_file", {{"path", path}}, std::chrono::minutes(5));
    if (!answer) return "no answer";
    if (!answer->ok) return "refused: " + answer->value.dump();
    if (!answer->value.is_binary()) return "not bytes but " + std::string(answer->value.type_name());
    const auto& bytes = answer->value.get_binary();
    if (bytes.size() != kFileSize) return "read " + std::to_string(bytes.size()) + " bytes";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != byte_at(i)) return "byte " + std::to_string(i) + " differs";
    return "";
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
    auto cost =
        child_cost::run([&] { return read_as_the_page(path); }, std::chrono::seconds(240), std::size_t{8} << 30);
    ASSERT_TRUE(cost.answered) << cost.answer;
    EXPECT_EQ(cost.answer, "") << "the bytes as the page would get them";
    std::printf("binary read of %zu bytes: %.2f s, peak %.0f MB above the start (%.2f x the file)\n", kFileSize,
                cost.seconds, cost.peak_growth / 1e6, static_cast<double>(cost.peak_growth) / kFileSize);
    // The file's bytes as read, and the answer's own copy of them.
    EXPECT_LE(cost.peak_growth, 2.5 * kFileSize);
}

}  // namespace
