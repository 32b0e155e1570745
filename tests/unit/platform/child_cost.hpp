#pragma once
// Runs a piece of work in a child process of its own and reports what it cost there: the time it
// took, how far it raised the child's peak resident size, and the text it answered. The child's
// address space is limited to what it had plus `room`, so a fault costs the test a failed
// allocation in the child instead of the machine's memory; a child that does not answer within
// `wait` is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace child_cost {

struct Cost {
    bool answered = false;  // the child answered within the wait and ended by itself
    double seconds = 0;
    std::size_t peak_growth = 0;  // bytes above the resident size the work started with
    std::string answer;
};

// A "Vm...:" line of /proc/self/status, in bytes.
inline std::size_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream in(line.substr(field.size() + 1));
        std::size_t kib = 0;
        in >> kib;
        return kib * 1024;
    }
    return 0;
}

inline Cost run(const std::function<std::string()>& work, std::chrono::seconds wait,
                std::size_t room = std::size_t{1} << 30) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(pipe_ends[0]);
        const rlim_t limit = status_bytes("VmSize") + room;
        const rlimit space{limit, limit};
        ::setrlimit(RLIMIT_AS, &space);
        // Starts the peak afresh from what is resident now (the parent's pages included).
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::size_t before = status_bytes("VmRSS");
        const auto started = std::chrono::steady_clock::now();
        std::string answer;
        // The child never goes back into the test runner, whatever the work throws.
        try {
            answer = work();
        } catch (const std::exception& e) {
            answer = std::string("exception: ") + e.what();
        } catch (...) {
            answer = "exception";
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        const std::size_t peak = status_bytes("VmHWM");
        const std::string report =
            std::to_string(took.count()) + "\n" + std::to_string(peak > before ? peak - before : 0) + "\n" + answer;
        for (std::size_t done = 0; done < report.size();) {
            const auto put = ::write(pipe_ends[1], report.data() + done, report.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{pipe_ends[0], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const auto got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) ended = true;
        else report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    Cost cost;
    cost.answered = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream in(report);
    std::string line;
    if (std::getline(in, line)) cost.seconds = std::stod(line);
    if (std::getline(in, line)) cost.peak_growth = std::stoull(line);
    std::getline(in, cost.answer, '\0');
    if (!ended) cost.seconds = std::chrono::duration<double>(wait).count();
    return cost;
}

}  // namespace child_cost
