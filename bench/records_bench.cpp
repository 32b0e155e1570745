// Hot paths of the local vault, each printed beside the floor it cannot beat, measured in the
// same run and interleaved round by round so that a slow core or a noisy neighbour hits both:
//   (a) hash_password, warm and as the first call of a fresh process, vs a bare argon2id_hash_raw;
//   (b) store_record with five decoys into a store of 1,000 rows vs five bare derivations;
//   (c) get_local_records_for_password over 10,000 rows vs a bare scan of the same table.
// Run: build/records_bench            (figures are medians in milliseconds)
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/utilities/cipher.hpp"
#include "commands/utilities/hex.hpp"
#include "commands/utilities/random.hpp"
#include "commands/utilities/salt.hpp"
#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace utilities = vantorell::utilities;
using Clock = std::chrono::steady_clock;

const std::string kSaltText = "Q2hvb3NlIGEgc2FsdCB0ZQ";
const std::string kNonce = "00112233445566778899aabb";
const std::string kPassword = "correct horse battery";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
        std::exit(1);
    }
}

// A migrated store with the settings the first-run page writes.
void prepare_store(testing_support::TestApp& app) {
    {
        testing_support::StdoutCapture quiet;  // migration progress lines
        check(cmd::initialize_application(app, "").has_value(), "initialize_application");
    }
    auto conn = sqlite::Connection::open(app.store_path().string());
    check(conn.has_value(), "open store");
    const std::pair<std::string, std::string> rows[] = {
        {"encryption.nonce", kNonce},
        {"encryption.salt", utilities::hex_encode(std::string_view(kSaltText))},
        {"service.key", ""},
        {"service.url", "https://records.example"},
        {"password.length", "16"},
        {"password.character_set", "alphanumeric_mixed"},
    };
    for (const auto& [key, value] : rows)
        check(conn->execute("insert into settings(key, value, sensitive) values (?, ?, 0)", {key, value}).has_value(),
              "insert setting");
}

void bare_argon2() {
    const std::string input = kSaltText + "-" + kPassword;
    std::uint8_t out[32];
    check(argon2id_hash_raw(2, 19456, 1, input.data(), input.size(), kSaltText.data(), kSaltText.size(), out,
                            sizeof out) == ARGON2_OK,
          "argon2id_hash_raw");
    benchmark::DoNotOptimize(out);
}

// Runs the pair in alternation and prints both medians and their ratio.
void compare(const char* name, const char* floor_name, int rounds, const std::function<void()>& subject,
             const std::function<void()>& floor, double goal) {
    std::vector<double> subject_ms, floor_ms;
    subject();  // warm-up: caches, page tables, allocator
    floor();
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        subject();
        subject_ms.push_back(ms_since(start));
        start = Clock::now();
        floor();
        floor_ms.push_back(ms_since(start));
    }
    const double a = median(subject_ms), b = median(floor_ms);
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= %.2f)\n", name, a, floor_name, b, a / b, goal);
}

// (a) first call: a child process of this program times its very first derivation.
int first_call_child(const std::string& kind) {
    if (kind == "bare") {
        auto start = Clock::now();
        bare_argon2();
        std::printf("%f\n", ms_since(start));
        return 0;
    }
    testing_support::TestApp app;
    prepare_store(app);
    auto start = Clock::now();
    auto key = cmd::hash_password(app, kPassword);
    const double took = ms_since(start);
    check(key.has_value(), "hash_password");
    std::printf("%f\n", took);
    return 0;
}

double first_call_in_fresh_process(const std::string& self, const std::string& kind) {
    const std::string command = "'" + self + "' --first-call " + kind;
    FILE* child = popen(command.c_str(), "r");
    check(child != nullptr, "start child");
    double took = -1;
    check(std::fscanf(child, "%lf", &took) == 1, "read child figure");
    pclose(child);
    return took;
}

void bench_hash_password(const std::string& self) {
    testing_support::TestApp app;
    prepare_store(app);
    std::vector<double> warm;
    compare("(a) hash_password, warm", "bare argon2id_hash_raw, warm", 30,
            [&] { check(cmd::hash_password(app, kPassword).has_value(), "hash_password"); }, bare_argon2, 1.10);

    // Each fresh process is followed by a warm call here, so both see the same moment's load.
    std::vector<double> first, bare_first;
    for (int i = 0; i < 9; ++i) {
        first.push_back(first_call_in_fresh_process(self, "hash_password"));
        auto start = Clock::now();
        check(cmd::hash_password(app, kPassword).has_value(), "hash_password");
        warm.push_back(ms_since(start));
        bare_first.push_back(first_call_in_fresh_process(self, "bare"));
    }
    const double f = median(first), w = median(warm);
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= 1.50)\n", "(a) hash_password, first call",
                f, "hash_password, warm", w, f / w);
    std::printf("%-44s %9.2f ms   (for reference: what a plain malloc'ed block costs on first touch)\n",
                "    bare argon2id_hash_raw, first call", median(bare_first));
    std::printf("    first calls one by one:");
    for (double value : first) std::printf(" %.1f", value);
    std::printf(" ms\n");
}

// (b) creations that drew five decoys, in a store that starts with 1,000 rows.
void bench_store_record() {
    testing_support::TestApp app;
    prepare_store(app);
    const std::string key = *cmd::hash_password(app, kPassword);
    {
        auto conn = sqlite::Connection::open(app.store_path().string());
        check(conn.has_value(), "open store");
        auto tx = conn->begin();
        for (int i = 0; i < 1000; ++i) {
            auto filler = utilities::random_bytes(420);
            check(conn->execute("insert into data_records(data) values (?)",
                                {utilities::hex_encode(std::span<const std::uint8_t>(*filler))})
                      .has_value(),
                  "fill");
        }
        check(tx->commit().has_value(), "commit");
    }
    const std::string record =
        R"({"name":"Example bank","url":"https://bank.example.com/login","userName":"someone@example.com",)"
        R"("password":"Tr0ub4dor&3-horse-staple","notes":"Security questions: first pet, street.",)"
        R"("tags":["finance","important"],"passwordHistory":[{"changed":"2024-01-01T00:00:00Z","password":"old"}]})";

    auto conn = sqlite::Connection::open(app.store_path().string());
    auto row_count = [&] {
        auto stmt = conn->prepare("select count(*) as n from data_records");
        (void)stmt->step();
        return *stmt->get_int64("n");
    };
    std::vector<double> creations, floors;
    for (int attempt = 0; attempt < 200 && creations.size() < 12; ++attempt) {
        const auto before = row_count();
        auto start = Clock::now();
        check(cmd::store_record(app, key, record).has_value(), "store_record");
        const double took = ms_since(start);
        if (row_count() - before != 6) continue;  // only creations that drew five decoys count
        creations.push_back(took);
        start = Clock::now();
        for (int i = 0; i < 5; ++i) bare_argon2();
        floors.push_back(ms_since(start));
    }
    // What the durable write alone costs on this disk: six inserts and a commit (with its syncs).
    std::vector<double> writes;
    const std::string sample = *utilities::encrypt(key, kNonce, record);
    for (int i = 0; i < 12; ++i) {
        auto start = Clock::now();
        auto tx = conn->begin();
        for (int row = 0; row < 6; ++row)
            check(conn->execute("insert into data_records(data) values (?)", {sample}).has_value(), "insert");
        check(tx->commit().has_value(), "commit");
        writes.push_back(ms_since(start));
    }
    const double c = median(creations), f = median(floors);
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= 1.15)\n",
                "(b) store_record, 5 decoys, 1,000 rows", c, "5 bare argon2id_hash_raw in a row", f, c / f);
    std::printf("%-44s %9.2f ms   (part of the difference above that the disk sets)\n",
                "    6 inserts + commit alone", median(writes));
}

// (c) 10,000 rows: every sixth a record of the key, the rest decoys and other keys' records.
void bench_listing() {
    testing_support::TestApp app;
    prepare_store(app);
    const std::string key = *cmd::hash_password(app, kPassword);
    const std::string other_key = *cmd::hash_password(app, "another password entirely");
    {
        auto conn = sqlite::Connection::open(app.store_path().string());
        auto tx = conn->begin();
        for (int i = 0; i < 10000; ++i) {
            std::string data;
            const std::string record =
                R"({"name":"Site number )" + std::to_string(i) +
                R"(","url":"https://site.example.com/","userName":"user@example.com","password":"pw-)" +
                std::to_string(i * 7919) +
                R"(-Zx9!","notes":"A note about this account, long enough to look real.","tags":["web","mail"],)"
                R"("passwordHistory":[],"vantorell":{"ownerId":"6f1c8a34-1b2d-4e5f-8a9b-0c1d2e3f4a5b"}})";
            if (i % 6 == 0) {
                data = *utilities::encrypt(key, kNonce, record);
            } else if (i % 6 == 1) {
                data = *utilities::encrypt(other_key, kNonce, record);
            } else {
                auto nonce = utilities::new_nonce_text();
                data = *utilities::encrypt(other_key, *nonce, std::string(record.size(), 'q'));
            }
            check(conn->execute("insert into data_records(data) values (?)", {data}).has_value(), "fill");
        }
        check(tx->commit().has_value(), "commit");
    }
    auto bare_scan = [&] {
        auto conn = sqlite::Connection::open(app.store_path().string());
        auto scan = conn->prepare("select id, data from data_records");
        std::size_t bytes = 0;
        while (*scan->step()) {
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(scan->raw(), 1));
            benchmark::DoNotOptimize(sqlite3_column_text(scan->raw(), 1));
            benchmark::DoNotOptimize(sqlite3_column_int64(scan->raw(), 0));
        }
        benchmark::DoNotOptimize(bytes);
    };
    compare("(c) get_local_records_for_password, 10k rows", "bare scan of the same table", 25,
            [&] {
                auto listed = cmd::get_local_records_for_password(app, key);
                check(listed.has_value() && listed->size() > 1000, "listing");
            },
            bare_scan, 2.5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-call") == 0) return first_call_child(argv[2]);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    check(length > 0, "locate this program");
    bench_hash_password(self);
    bench_store_record();
    bench_listing();
    return 0;
}
