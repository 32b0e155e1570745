// Building the application context on a thread of its own, and reading the program's arguments.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"

namespace platform {
namespace {

// The room a main thread gets by default on Linux (`ulimit -s` 8192 KiB): the build runs with the
// stack it would have there, whatever limit the program was started under and whichever thread
// calls. A thread that cannot get it ends the program with a message before anything is built,
// rather than overflowing part-way.
constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct Job {
    std::function<vantorell::Result<context::AppContext>()> make;
    std::optional<context::AppContext> result;
    std::string failure;
};

void* build(void* raw) {
    auto* job = static_cast<Job*>(raw);
    try {
        auto made = job->make();
        if (made) job->result = std::move(*made);
        else job->failure = made.error();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

context::AppContext build_context_on_thread(std::function<vantorell::Result<context::AppContext>()> make) {
    Job job{std::move(make), std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    pthread_setname_np(thread, "vantorell-ctx");
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "%s\n", job.failure.c_str());
        std::fprintf(stderr, "failed to create the build-time application context\n");
        std::exit(101);
    }
    return std::move(*job.result);
}

bool automation_requested() {
    // The arguments as the kernel holds them: argv[0] NUL argv[1] NUL ...
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args.size() == 2 && args[1] == "--automation";
}

}  // namespace platform
