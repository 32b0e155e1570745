// The backend killed with SIGKILL in the middle of record creations: the store stays sound,
// every creation that answered is there, and every creation is there whole or not at all.
//
// A writer process (record_writer) creates records one after another; the test kills it either
// after a random delay or the moment the store's rollback journal appears (that is, inside the
// creation's transaction), then starts a new one on the same store, many times over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cipher.hpp"
#include "crypto/hex.hpp"
#include "drivers/crash_records.hpp"
#include "sqlite/sqlite.hpp"
#include "store_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Writer {
    pid_t pid = -1;
    int out = -1;
    std::string read;
};

Writer start_writer(const std::filesystem::path& root, long first, long count) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::string first_text = std::to_string(first), count_text = std::to_string(count);
        execl(VANTORELL_RECORD_WRITER, "record_writer", root.c_str(), first_text.c_str(), count_text.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    return {pid, pipe_fds[0], ""};
}

void drain(Writer& w) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(w.out, buffer, sizeof buffer);
        if (n <= 0) return;
        w.read.append(buffer, static_cast<std::size_t>(n));
    }
}

struct Row {
    std::int64_t id;
    std::string data;
};

// The length class of a stored text, from its plaintext length; a creation's decoys lie within
// 90-110 % of its record, and the three classes lie far apart.
int class_of(const std::string& data) {
    auto mark = vantorell::crypto::kRecordFormMark;
    double hex_digits = static_cast<double>(data.starts_with(mark) ? data.size() - mark.size() - 24 : data.size());
    double plain = hex_digits / 2 - 16;
    for (int c = 0; c < 3; ++c) {
        double n = static_cast<double>(crash_records::kClassLength[c] + crash_records::kOwnerMemberLength);
        if (plain >= n * 0.85 && plain <= n * 1.15) return c;
    }
    return -1;
}

}  // namespace

TEST(CrashSafety, KilledCreationsLeaveEveryRecordWholeOrAbsent) {
    testing_support::TestApp app;
    store_fixture::migrate(app);
    store_fixture::insert_base_settings(app);
    // A salt whose 22 characters are text, as the installation makes them.
    ASSERT_TRUE(store_fixture::open_store(app).execute(
        "update settings set value = ? where key = 'encryption.salt'",
        {vantorell::crypto::hex_encode(std::string_view("Q3Jhc2ggc2FmZXR5IHNhbA"))}));
    const std::filesystem::path journal = app.store_path().string() + "-journal";

    std::mt19937 random(std::random_device{}());
    constexpr int kKills = 24;
    std::map<long, std::int64_t> answered;  // record index -> row id the program answered
    long next_index = 0;
    int inside_transaction = 0;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
        Writer w = start_writer(app.root(), next_index, 1000);
        // Every other kill waits for the journal: the transaction is short next to the key
        // derivations of the decoys, and a random moment seldom falls inside it.
        bool at_journal = kill_number % 2 == 1;
        auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 900)(random));
        auto deadline = Clock::now() + (at_journal ? std::chrono::milliseconds(20000) : delay);
        while (Clock::now() < deadline) {
            if (at_journal && std::filesystem::exists(journal)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(w.pid, SIGKILL);
        int status = 0;
        waitpid(w.pid, &status, 0);
        drain(w);
        close(w.out);
        if (std::filesystem::exists(journal)) ++inside_transaction;

        std::istringstream lines(w.read);
        std::string word;
        long index = next_index - 1;
        while (lines >> word) {
            ASSERT_EQ(word, "answered") << "the writer reported: " << w.read;
            std::int64_t id = 0;
            lines >> index >> id;
            answered[index] = id;
        }
        // The one in flight when the kill came may or may not be stored; no later run reuses it.
        next_index = index + 2;
    }
    std::printf("%d kills, %d inside a transaction, %zu creations answered\n", kKills, inside_transaction,
                answered.size());
    EXPECT_GE(inside_transaction, 4);

    auto conn = sqlite::Connection::open(app.store_path().string());
    ASSERT_TRUE(conn) << conn.error();
    auto check = conn->prepare("pragma integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->step());
    EXPECT_EQ(*check->get_text("integrity_check"), "ok");

    std::vector<Row> rows;
    auto select = conn->prepare("select id, data from data_records order by id");
    ASSERT_TRUE(select);
    while (true) {
        auto more = select->step();
        ASSERT_TRUE(more) << more.error();
        if (!*more) break;
        rows.push_back({*select->get_int64("id"), *select->get_text("data")});
    }

    // Real rows open under the key; their index says which record they are.
    std::map<long, std::int64_t> present;
    std::vector<long> index_of_row(rows.size(), -1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto plain = vantorell::crypto::decrypt(crash_records::kKeyText, "00112233445566778899aabb", rows[i].data);
        if (!plain) continue;
        auto at = plain->find("entry-");
        ASSERT_NE(at, std::string::npos) << *plain;
        long index = std::stol(plain->substr(at + 6));
        EXPECT_FALSE(present.contains(index)) << "record " << index << " stored twice";
        // The stored text is the record with the owner member added; the sent part is intact.
        EXPECT_NE(plain->find(crash_records::record(index).substr(0, 40)), std::string::npos);
        present[index] = rows[i].id;
        index_of_row[i] = index;
    }
    for (const auto& [index, id] : answered) {
        ASSERT_TRUE(present.contains(index)) << "answered creation " << index << " is missing";
        EXPECT_EQ(present[index], id);
    }

    // Rows of one creation are consecutive and of one class; neighbouring creations differ in
    // class unless one between them is absent. So each maximal run of one class holds whole
    // creations: at least one real row, at most six rows per real row, and the very first
    // creation (on an empty table) exactly five decoys.
    std::size_t start = 0;
    int runs = 0;
    while (start < rows.size()) {
        int cls = class_of(rows[start].data);
        ASSERT_GE(cls, 0) << "row " << rows[start].id << " has no class: " << rows[start].data.size();
        std::size_t end = start;
        int real = 0;
        while (end < rows.size() && class_of(rows[end].data) == cls) {
            if (index_of_row[end] >= 0) {
                ++real;
                EXPECT_EQ(index_of_row[end] % 3, cls);
            }
            ++end;
        }
        EXPECT_GE(real, 1) << "decoys without their record at rows " << rows[start].id << "-" << rows[end - 1].id;
        EXPECT_LE(end - start, static_cast<std::size_t>(6 * real)) << "rows " << rows[start].id;
        if (start == 0 && real == 1) {
            EXPECT_EQ(end - start, 6u) << "the first creation lacks decoys";
        }
        ++runs;
        start = end;
    }
    std::printf("%zu rows, %zu records present, %d runs of one creation class\n", rows.size(), present.size(), runs);
}
