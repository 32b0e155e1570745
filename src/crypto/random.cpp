/*
 * Reads the kernel's random source through getrandom. `fill_random` loops until the span is full,
 * because one call may return fewer bytes than asked for. `SecureRandom` refills its 32-word
 * buffer through `fill_random` only when every word has been handed out.
 */
#include "crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantorell::crypto {

Result<void> fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            // An interrupted call is retried and does not count as a failure.
            if (errno == EINTR) continue;
            return fail(std::string("the system's random source failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (auto filled = fill_random(out); !filled) return fail(filled.error());
    return out;
}

SecureRandom::result_type SecureRandom::operator()() {
    constexpr std::size_t kWords = sizeof(buffer_) / sizeof(buffer_[0]);
    // `next_` starts at 32, so the first draw refills the buffer.
    if (next_ == kWords) {
        auto bytes = std::as_writable_bytes(std::span(buffer_));
        if (!fill_random(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()))) std::abort();
        next_ = 0;
    }
    result_type value = buffer_[next_];
    buffer_[next_++] = 0;  // drawn values do not linger in the buffer
    return value;
}

}  // namespace vantorell::crypto
