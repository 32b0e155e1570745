#pragma once
// The builds of Argon2's memory-filling code that this program carries. Every build computes the
// same keys; they differ only in the instructions they use, so which ones run depends on the CPU.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantorell::crypto {

enum class Argon2Build : std::uint8_t {
    reference,  // portable C, runs everywhere
    avx2,       // x86-64 with AVX2
    avx512,     // x86-64 with AVX-512F
};

// "reference", "avx2" or "avx512".
std::string_view argon2_build_name(Argon2Build build);

// Whether this program carries the build and this CPU (and its operating system) can run it.
bool argon2_build_runs_here(Argon2Build build);

// The builds that run here, the one derivations use first.
std::vector<Argon2Build> runnable_argon2_builds();

// The build derivations use: the fastest that runs here, picked on first use.
Argon2Build chosen_argon2_build();

// While an object of this kind lives, derivations on the constructing thread use `build`, which
// must run here; afterwards the thread goes back to the build it used before.
class ScopedArgon2Build {
public:
    explicit ScopedArgon2Build(Argon2Build build);
    ~ScopedArgon2Build();
    ScopedArgon2Build(const ScopedArgon2Build&) = delete;
    ScopedArgon2Build& operator=(const ScopedArgon2Build&) = delete;

private:
    void (*previous_)();  // the thread's filler before, as an untyped function pointer
};

}  // namespace vantorell::crypto
