#include "crypto/argon2_builds.hpp"

extern "C" {
// Argon2's internal header: the types of the segment filler that core.c calls.
#include "core.h"

// The builds, each compiled from Argon2's sources under a name of its own (cmake/argon2.cmake).
void vantorell_argon2_fill_segment_reference(const argon2_instance_t* instance, argon2_position_t position);
#if defined(VANTORELL_ARGON2_X86_BUILDS)
void vantorell_argon2_fill_segment_avx2(const argon2_instance_t* instance, argon2_position_t position);
void vantorell_argon2_fill_segment_avx512(const argon2_instance_t* instance, argon2_position_t position);
#endif
}

namespace vantorell::crypto {
namespace {

using FillSegment = void (*)(const argon2_instance_t*, argon2_position_t);

FillSegment filler_of(Argon2Build build) {
    switch (build) {
        case Argon2Build::reference: return vantorell_argon2_fill_segment_reference;
#if defined(VANTORELL_ARGON2_X86_BUILDS)
        case Argon2Build::avx2: return vantorell_argon2_fill_segment_avx2;
        case Argon2Build::avx512: return vantorell_argon2_fill_segment_avx512;
#else
        case Argon2Build::avx2:
        case Argon2Build::avx512: break;
#endif
    }
    return vantorell_argon2_fill_segment_reference;
}

// Fastest first. On the machines measured, AVX-512 fills a block a little faster than AVX2 (full
// 512-bit units); both are about twice as fast as the reference code.
constexpr Argon2Build kPreference[] = {Argon2Build::avx512, Argon2Build::avx2, Argon2Build::reference};

FillSegment chosen_filler() {
    static const FillSegment filler = filler_of(chosen_argon2_build());
    return filler;
}

// Set only while a ScopedArgon2Build lives on the thread; otherwise the chosen build runs.
thread_local FillSegment t_filler = nullptr;

}  // namespace

std::string_view argon2_build_name(Argon2Build build) {
    switch (build) {
        case Argon2Build::reference: return "reference";
        case Argon2Build::avx2: return "avx2";
        case Argon2Build::avx512: return "avx512";
    }
    return "unknown";
}

bool argon2_build_runs_here(Argon2Build build) {
    switch (build) {
        case Argon2Build::reference: return true;
#if defined(VANTORELL_ARGON2_X86_BUILDS)
        // These also check that the operating system saves the wider registers (XCR0).
        case Argon2Build::avx2: return __builtin_cpu_supports("avx2");
        case Argon2Build::avx512: return __builtin_cpu_supports("avx512f");
#else
        case Argon2Build::avx2:
        case Argon2Build::avx512: return false;
#endif
    }
    return false;
}

std::vector<Argon2Build> runnable_argon2_builds() {
    std::vector<Argon2Build> builds;
    for (Argon2Build build : kPreference)
        if (argon2_build_runs_here(build)) builds.push_back(build);
    return builds;
}

Argon2Build chosen_argon2_build() {
    static const Argon2Build chosen = runnable_argon2_builds().front();
    return chosen;
}

ScopedArgon2Build::ScopedArgon2Build(Argon2Build build) : previous_(reinterpret_cast<void (*)()>(t_filler)) {
    t_filler = argon2_build_runs_here(build) ? filler_of(build) : chosen_filler();
}

ScopedArgon2Build::~ScopedArgon2Build() { t_filler = reinterpret_cast<FillSegment>(previous_); }

}  // namespace vantorell::crypto

// The segment filler that Argon2's core calls, once per segment (8 times per derivation here).
extern "C" void fill_segment(const argon2_instance_t* instance, argon2_position_t position) {
    using namespace vantorell::crypto;
    const FillSegment filler = t_filler != nullptr ? t_filler : chosen_filler();
    filler(instance, position);
}
