/*
 * Test support for the host application handle: TempDir creates a unique temporary directory and
 * deletes it with its contents on destruction. TestApp puts its config and data directories inside
 * one, and break_directories makes both lookups fail. StdoutCapture sends descriptor 1 into a
 * temporary file until finish restores it and returns what was written.
 */
#include "support/test_app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/identity.hpp"

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-test-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern buffer must be writable; on
    // success that buffer is the new directory's path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back search/write rights that a test may have taken away before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    // Every error lands in ec, so cleanup never throws from a destructor, even if removal fails.
    std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() = default;

vantorell::Result<std::filesystem::path> TestApp::app_config_dir() const {
    if (broken_) return vantorell::fail("the home directory could not be determined");
    return temp_.path() / "config" / vantorell::kApplicationId;
}

vantorell::Result<std::filesystem::path> TestApp::data_dir() const {
    if (broken_) return vantorell::fail("the home directory could not be determined");
    return temp_.path() / "data";
}

std::filesystem::path TestApp::store_path() const {
    // Built directly instead of through app_config_dir, so it still gives the path after
    // break_directories.
    return temp_.path() / "config" / vantorell::kApplicationId / "db" / "vantorell.db";
}

StdoutCapture::StdoutCapture() {
    // Flushing first sends output already buffered before the capture to the real stdout, not into
    // the file.
    std::fflush(stdout);
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-stdout-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    file_ = pattern;
    saved_fd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

std::string StdoutCapture::finish() {
    // Later calls return an empty string. The flush pushes pending stdio writes into the file
    // before descriptor 1 is restored.
    if (finished_) return {};
    finished_ = true;
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file_);
    return text.str();
}

StdoutCapture::~StdoutCapture() { finish(); }

}  // namespace testing_support
