#pragma once
// Bytes and numbers from the operating system's secure random source (getrandom(2)).
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vantorell::crypto {

// Fills `out` from the kernel's random source. Fails only when the kernel refuses.
Result<void> fill_random(std::span<std::uint8_t> out);
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// A UniformRandomBitGenerator over the same source, for std::uniform_int_distribution,
// std::shuffle and the like. It buffers kernel output; one instance is not shared between
// threads. If the kernel refuses to give random bytes the process aborts: there is no
// sound value to return in its place.
class SecureRandom {
public:
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()();

private:
    std::uint64_t buffer_[32] = {};
    std::size_t next_ = 32;
};

}  // namespace vantorell::crypto
