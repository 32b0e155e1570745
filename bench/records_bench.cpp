// Hot paths of the local vault, each printed beside what it is measured against, in the same run
// and interleaved round by round so that a slow core or a noisy neighbour hits both:
//   (a) every Argon2 build this machine runs, and hash_password, warm and as the first call of a
//       fresh process, vs Debian's libargon2 (argon2id_hash_raw, the portable reference build);
//   (b) store_record with five decoys into a store of 1,000 rows vs five Debian derivations, and
//       vs five bare derivations of the build in use;
//   (c) get_local_records_for_password over 1,000 to 100,000 rows vs a bare scan of the table;
//   (d) 1,000 records created one after another through the command dispatcher, as an import,
//       per creation vs one Debian derivation taken meanwhile.
// Run: build/records_bench [derivation] [store] [listing] [import]   (none named: all of them)
// Figures are medians in milliseconds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <set>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/dispatcher.hpp"
#include "crypto/cipher.hpp"
#include "crypto/hex.hpp"
#include "crypto/keys.hpp"
#include "crypto/random.hpp"
#include "crypto/salt.hpp"
#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace crypto = vantorell::crypto;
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
        {"encryption.nonce", kNonce}, {"encryption.salt", crypto::hex_encode(std::string_view(kSaltText))},
        {"service.key", ""},          {"service.url", "https://records.example"},
        {"password.length", "16"},    {"password.character_set", "alphanumeric_mixed"},
    };
    for (const auto& [key, value] : rows)
        check(conn->execute("insert into settings(key, value, sensitive) values (?, ?, 0)", {key, value}).has_value(),
              "insert setting");
}

// Debian's libargon2, loaded on its own: this program carries its own Argon2 under the same
// symbol names, and RTLD_DEEPBIND keeps the library's calls inside the library.
using HashRaw = int (*)(std::uint32_t t_cost, std::uint32_t m_cost, std::uint32_t parallelism, const void* pwd,
                        std::size_t pwdlen, const void* salt, std::size_t saltlen, void* hash, std::size_t hashlen);

HashRaw debian_argon2id_hash_raw() {
    static const HashRaw function = [] {
        void* library = dlopen("libargon2.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        check(library != nullptr, "load Debian's libargon2.so.1 (package libargon2-1)");
        auto* symbol = reinterpret_cast<HashRaw>(dlsym(library, "argon2id_hash_raw"));
        check(symbol != nullptr, "find argon2id_hash_raw in libargon2.so.1");
        return symbol;
    }();
    return function;
}

void bare_argon2() {
    const std::string input = kSaltText + "-" + kPassword;
    std::uint8_t out[32];
    check(debian_argon2id_hash_raw()(2, 19456, 1, input.data(), input.size(), kSaltText.data(), kSaltText.size(), out,
                                     sizeof out) == 0,
          "argon2id_hash_raw");
    benchmark::DoNotOptimize(out);
}

// One derivation of this program's own, by the given build, without the store around it.
void own_argon2(crypto::Argon2Build build) {
    auto key = crypto::generate_password_hash(kSaltText, kPassword, build);
    check(key.has_value(), "generate_password_hash");
    benchmark::DoNotOptimize(key->data());
}

// The goal for a derivation against Debian's build: half the time where AVX2 runs.
double derivation_goal() { return crypto::argon2_build_runs_here(crypto::Argon2Build::avx2) ? 0.55 : 1.10; }

// Runs the pair in alternation and prints both medians and their ratio.
// Returns the subject's median.
double compare(const char* name, const char* floor_name, int rounds, const std::function<void()>& subject,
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
    std::fflush(stdout);
    return a;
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
    std::printf("Argon2 builds that run here:");
    for (auto build : crypto::runnable_argon2_builds()) std::printf(" %s", crypto::argon2_build_name(build).data());
    std::printf("; derivations use: %s\n", crypto::argon2_build_name(crypto::chosen_argon2_build()).data());
    for (auto build : crypto::runnable_argon2_builds()) {
        const std::string name = "(a) Argon2id, build " + std::string(crypto::argon2_build_name(build));
        compare(
            name.c_str(), "Debian's argon2id_hash_raw", 30, [&] { own_argon2(build); }, bare_argon2,
            build == crypto::Argon2Build::reference ? 1.10 : derivation_goal());
    }

    testing_support::TestApp app;
    prepare_store(app);
    std::vector<double> warm;
    compare(
        "(a) hash_password, warm", "Debian's argon2id_hash_raw, warm", 30,
        [&] { check(cmd::hash_password(app, kPassword).has_value(), "hash_password"); }, bare_argon2,
        derivation_goal());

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
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= 1.50)\n", "(a) hash_password, first call", f,
                "hash_password, warm", w, f / w);
    std::printf("%-44s %9.2f ms   (for reference: what a plain malloc'ed block costs on first touch)\n",
                "    Debian's argon2id_hash_raw, first call", median(bare_first));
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
            auto filler = crypto::random_bytes(420);
            check(conn->execute("insert into data_records(data) values (?)",
                                {crypto::hex_encode(std::span<const std::uint8_t>(*filler))})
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
    std::vector<double> creations, debian, own;
    const auto build = crypto::chosen_argon2_build();
    for (int attempt = 0; attempt < 200 && creations.size() < 12; ++attempt) {
        const auto before = row_count();
        auto start = Clock::now();
        check(cmd::store_record(app, key, record).has_value(), "store_record");
        const double took = ms_since(start);
        if (row_count() - before != 6) continue;  // only creations that drew five decoys count
        creations.push_back(took);
        start = Clock::now();
        for (int i = 0; i < 5; ++i) bare_argon2();
        debian.push_back(ms_since(start));
        start = Clock::now();
        for (int i = 0; i < 5; ++i) own_argon2(build);
        own.push_back(ms_since(start));
    }
    // What the durable write alone costs on this disk: six inserts and a commit (with its syncs).
    std::vector<double> writes;
    const std::string sample = *crypto::encrypt(key, kNonce, record);
    for (int i = 0; i < 12; ++i) {
        auto start = Clock::now();
        auto tx = conn->begin();
        for (int row = 0; row < 6; ++row)
            check(conn->execute("insert into data_records(data) values (?)", {sample}).has_value(), "insert");
        check(tx->commit().has_value(), "commit");
        writes.push_back(ms_since(start));
    }
    const double c = median(creations), d = median(debian), o = median(own);
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= %.2f)\n",
                "(b) store_record, 5 decoys, 1,000 rows", c, "5 Debian derivations in a row", d, c / d,
                derivation_goal());
    const std::string own_name = "5 bare derivations (" + std::string(crypto::argon2_build_name(build)) + ")";
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= 1.15)\n", "", c, own_name.c_str(), o, c / o);
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (the decoys' keys are derived side by side)\n", "", c,
                "one Debian derivation", d / 5, c / (d / 5));
    std::printf("%-44s %9.2f ms   (part of the difference above that the disk sets)\n", "    6 inserts + commit alone",
                median(writes));
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// (c) every sixth row a record of the key, the rest decoys and other keys' records; the table
// grows from 1,000 to 100,000 rows and is listed at each size.
void bench_listing() {
    testing_support::TestApp app;
    prepare_store(app);
    const std::string key = *cmd::hash_password(app, kPassword);
    const std::string other_key = *cmd::hash_password(app, "another password entirely");
    int filled = 0;
    auto fill_to = [&](int rows) {
        auto conn = sqlite::Connection::open(app.store_path().string());
        auto tx = conn->begin();
        for (; filled < rows; ++filled) {
            const int i = filled;
            std::string data;
            const std::string record =
                R"({"name":"Site number )" + std::to_string(i) +
                R"(","url":"https://site.example.com/","userName":"user@example.com","password":"pw-)" +
                std::to_string(i * 7919) +
                R"(-Zx9!","notes":"A note about this account, long enough to look real.","tags":["web","mail"],)"
                R"("passwordHistory":[],"vantorell":{"ownerId":"6f1c8a34-1b2d-4e5f-8a9b-0c1d2e3f4a5b"}})";
            if (i % 6 == 0) {
                data = *crypto::encrypt(key, kNonce, record);
            } else if (i % 6 == 1) {
                data = *crypto::encrypt(other_key, kNonce, record);
            } else {
                auto nonce = crypto::new_nonce_text();
                data = *crypto::encrypt(other_key, *nonce, std::string(record.size(), 'q'));
            }
            check(conn->execute("insert into data_records(data) values (?)", {data}).has_value(), "fill");
        }
        check(tx->commit().has_value(), "commit");
    };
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
    for (const int rows : {1000, 10000, 50000, 100000}) {
        fill_to(rows);
        std::size_t answer_size = 0;
        long faults = 0;
        const std::string name = "(c) get_local_records_for_password, " + std::to_string(rows / 1000) + "k rows";
        const double per_row = compare(
                                   name.c_str(), "bare scan of the same table", rows >= 50000 ? 11 : 25,
                                   [&] {
                                       const long before = minor_faults();
                                       auto listed = cmd::get_local_records_for_password(app, key);
                                       check(listed.has_value() && listed->size() > 1000, "listing");
                                       answer_size = listed->size();
                                       faults = minor_faults() - before;
                                   },
                                   bare_scan, 2.5) *
                               1000.0 / rows;
        std::printf("    %.2f us per row, answer %zu bytes, %ld page faults in the last listing\n", per_row,
                    answer_size, faults);
    }
}

// (d) an import: 1,000 different records created one after another through the dispatcher, each
// waiting for the previous answer, into a store that starts empty.
void bench_import() {
    testing_support::TestApp app;
    prepare_store(app);
    const std::string key = *cmd::hash_password(app, kPassword);
    std::vector<double> each, derivations, debian, writes;
    auto conn = sqlite::Connection::open(app.store_path().string());
    const std::string sample = *crypto::encrypt(key, kNonce, std::string(200, 'x'));
    double side_ms = 0;  // the samples below, taken out of the total
    auto start_all = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        if (i % 50 == 25) {
            // What the two big parts of a creation cost at this moment: one derivation, and a
            // durable write of six rows (rolled back afterwards by deleting them).
            auto side = Clock::now();
            auto start = Clock::now();
            own_argon2(crypto::chosen_argon2_build());
            derivations.push_back(ms_since(start));
            start = Clock::now();
            bare_argon2();
            debian.push_back(ms_since(start));
            start = Clock::now();
            auto tx = conn->begin();
            for (int row = 0; row < 6; ++row)
                check(conn->execute("insert into data_records(data) values (?)", {sample}).has_value(), "insert");
            check(tx->commit().has_value(), "commit");
            writes.push_back(ms_since(start));
            check(conn->execute("delete from data_records where data = ?", {sample}).has_value(), "delete");
            side_ms += ms_since(side);
        }
        const std::string record =
            R"({"name":"Imported site )" + std::to_string(i) + R"(","url":"https://site)" + std::to_string(i) +
            R"(.example.com/","userName":"user@example.com","password":"pw-)" + std::to_string(i * 7919) +
            R"(-Zx9!","notes":"","tags":["imported"],"passwordHistory":[]})";
        std::promise<bool> answered;
        auto future = answered.get_future();
        host::Responder responder([&](bool ok, nlohmann::json) { answered.set_value(ok); });
        auto start = Clock::now();
        check(cmd::dispatch("store_record", {{"passwordHashHex", key}, {"record", record}}, app, responder),
              "dispatch store_record");
        check(future.get(), "store_record answer");
        each.push_back(ms_since(start));
    }
    const double total = ms_since(start_all) - side_ms;
    auto stmt = conn->prepare("select count(*) as n from data_records");
    (void)stmt->step();
    const auto rows = *stmt->get_int64("n");
    std::printf("%-44s %9.2f s    %.2f ms per record (median %.2f), goal < 35 s\n",
                "(d) 1,000 store_record through the dispatcher", total / 1000, total / 1000, median(each));
    const double per_record_decoys = static_cast<double>(rows - 1000) / 1000;
    std::printf("    rows stored: %lld, so %.2f decoys (derivations) per record\n", static_cast<long long>(rows),
                per_record_decoys);
    const double per_record = total / 1000;
    std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %.3f (goal <= 0.80)\n", "    one creation of the import",
                per_record, "one Debian derivation, meanwhile", median(debian), per_record / median(debian));
    std::printf("    meanwhile: one derivation %.2f ms (x %.2f = %.2f ms per record), six inserts + commit %.2f ms\n",
                median(derivations), per_record_decoys, median(derivations) * per_record_decoys, median(writes));
}

}  // namespace

// For bench/bridge_bench.py: the backend's own listing time for a copy of a store file.
int list_file(const std::string& store, const std::string& key) {
    testing_support::TestApp app;
    std::filesystem::create_directories(app.store_path().parent_path());
    std::filesystem::copy_file(store, app.store_path());
    std::vector<double> times;
    std::size_t size = 0;
    for (int round = 0; round < 16; ++round) {
        auto start = Clock::now();
        auto listed = cmd::get_local_records_for_password(app, key);
        check(listed.has_value(), "listing");
        if (round > 0) times.push_back(ms_since(start));  // the first one warms the caches
        size = listed->size();
    }
    std::printf("%.3f ms, answer %zu bytes\n", median(times), size);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-call") == 0) return first_call_child(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--list-file") == 0) return list_file(argv[2], argv[3]);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    check(length > 0, "locate this program");
    std::set<std::string> wanted(argv + 1, argv + argc);
    auto runs = [&](const char* section) { return wanted.empty() || wanted.count(section) > 0; };
    if (runs("derivation")) bench_hash_password(self);
    if (runs("store")) bench_store_record();
    if (runs("listing")) bench_listing();
    if (runs("import")) bench_import();
    return 0;
}
