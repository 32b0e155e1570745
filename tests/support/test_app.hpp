#pragma once
// An application handle for tests: base directories inside a fresh temporary folder
// that is removed afterwards, a real state registry, and a recorded exit request.
#include <filesystem>
#include <optional>
#include <string>

#include "host/app_handle.hpp"

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TestApp : public host::AppHandle {
public:
    TestApp();

    vantorell::Result<std::filesystem::path> app_config_dir() const override;
    vantorell::Result<std::filesystem::path> data_dir() const override;
    host::StateRegistry& state() override { return registry_; }
    void request_exit(int status) override { exit_status = status; }

    // Make base-directory resolution fail, as on a machine without a home directory.
    void break_directories() { broken_ = true; }

    std::filesystem::path root() const { return temp_.path(); }
    // The store file that the store rule names for this handle.
    std::filesystem::path store_path() const;

    std::optional<int> exit_status;

private:
    TempDir temp_;
    host::StateRegistry registry_;
    bool broken_ = false;
};

// Captures what the code under test writes to standard output.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string finish();

private:
    int saved_fd_ = -1;
    std::filesystem::path file_;
    bool finished_ = false;
};

}  // namespace testing_support
