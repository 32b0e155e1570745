// The memory files of large answers: an answer is in its file as written, a file given back is
// overwritten before it carries the next answer, and a busy file is never handed out twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/answer_files.hpp"

namespace {

std::string read_all(int fd, std::size_t size) {
    std::string text(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, text.data() + done, size - done, static_cast<off_t>(done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

ino_t inode(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_ino;
}

TEST(AnswerFilesTest, AFileGivenBackIsOverwrittenThenUsedAgain) {
    const std::string secret(3 << 20, 's');
    platform::AnswerFile first = platform::write_answer_file(secret.data(), secret.size());
    ASSERT_GE(first.fd, 0);
    EXPECT_EQ(read_all(first.fd, secret.size()), secret);

    // While the first is not given back, another answer gets a file of its own.
    const std::string other(1 << 20, 'o');
    platform::AnswerFile second = platform::write_answer_file(other.data(), other.size());
    ASSERT_GE(second.fd, 0);
    EXPECT_NE(inode(second.fd), inode(first.fd));
    EXPECT_EQ(read_all(first.fd, secret.size()), secret);

    platform::give_back_answer_file(first.id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_all(first.fd, secret.size()) != std::string(secret.size(), '\0') &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(read_all(first.fd, secret.size()), std::string(secret.size(), '\0')) << "overwritten";

    // The next answer that fits goes into the file given back, at its start.
    const std::string next(2 << 20, 'n');
    platform::AnswerFile third;
    std::vector<platform::AnswerFile> early;  // taken while the first was still being overwritten
    while (std::chrono::steady_clock::now() < deadline) {
        third = platform::write_answer_file(next.data(), next.size());
        if (inode(third.fd) == inode(first.fd)) break;
        early.push_back(third);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(inode(third.fd), inode(first.fd));
    EXPECT_EQ(read_all(third.fd, next.size()), next);
    early.push_back(second);
    early.push_back(third);
    ::close(first.fd);
    for (const auto& file : early) {
        ::close(file.fd);
        platform::give_back_answer_file(file.id);
    }
}

}  // namespace
