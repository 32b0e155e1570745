// Creates local records one after another in the store under <root> (laid out as the test
// application handle lays it out), for a test that kills this process at random moments.
//
//   record_writer <root> <first index> <count>
//
// After each creation has answered it prints "answered <index> <row id>" and flushes, so that
// what the parent read is what the program had confirmed. Record <index> is the text of
// crash_record(<index>) in crash_records.hpp.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/identity.hpp"
#include "commands/commands.hpp"
#include "drivers/crash_records.hpp"
#include "host/app_handle.hpp"

namespace {

class Handle : public host::AppHandle {
public:
    explicit Handle(std::filesystem::path root) : root_(std::move(root)) {}
    vantorell::Result<std::filesystem::path> app_config_dir() const override {
        return root_ / "config" / vantorell::kApplicationId;
    }
    vantorell::Result<std::filesystem::path> data_dir() const override { return root_ / "data"; }
    host::StateRegistry& state() override { return registry_; }
    void request_exit(int) override {}

private:
    std::filesystem::path root_;
    host::StateRegistry registry_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: record_writer <root> <first index> <count>\n");
        return 2;
    }
    Handle handle(argv[1]);
    long first = std::atol(argv[2]), count = std::atol(argv[3]);
    for (long index = first; index < first + count; ++index) {
        auto answer = vantorell::commands::store_record(handle, crash_records::kKeyText, crash_records::record(index));
        if (!answer) {
            std::printf("failed %ld %s\n", index, answer.error().c_str());
            std::fflush(stdout);
            return 1;
        }
        auto id_at = answer->find("\"id\":");
        std::printf("answered %ld %lld\n", index, std::atoll(answer->c_str() + id_at + 5));
        std::fflush(stdout);
    }
    return 0;
}
