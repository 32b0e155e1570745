#include "commands/utilities/keys.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/utilities/hex.hpp"

namespace vantorell::utilities {
namespace {

constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;

// Argon2's working block comes from here rather than plain malloc: a fresh 19 MiB block is
// faulted in 4 KiB at a time, which on a cold process costs more than the derivation itself.
// The block is 2 MiB-aligned and advised for transparent huge pages, so fresh memory is faulted in
// a handful of large pages. It is still an ordinary allocation of this call, returned at its end:
// libargon2 wipes it before handing it back, and nothing of a derivation outlives the call
// (the allocator may keep the zeroed pages for the next allocation, as it would for any other).
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t block_size(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

int allocate_block(std::uint8_t** memory, std::size_t bytes) {
    const std::size_t size = block_size(bytes);
    void* block = std::aligned_alloc(kHugePage, size);
    if (block == nullptr) {
        *memory = nullptr;
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    }
    // Advice only: without huge pages the block still works, with small-page faults.
    madvise(block, size, MADV_HUGEPAGE);
    *memory = static_cast<std::uint8_t*>(block);
    return ARGON2_OK;
}

void free_block(std::uint8_t* memory, std::size_t) { std::free(memory); }

}  // namespace

Result<DerivedKey> generate_password_hash(std::string_view salt_text, std::string_view password) {
    std::string input;
    input.reserve(salt_text.size() + 1 + password.size());
    input.append(salt_text).append("-").append(password);

    // Argon2 writes straight into the answer: a local copy would stay behind on the stack.
    Result<DerivedKey> result{DerivedKey{}};
    argon2_context context{};
    context.out = result->data();
    context.outlen = static_cast<std::uint32_t>(result->size());
    // argon2_ctx checks these lengths itself; values past 32 bits are refused before the cast
    // could wrap them into acceptable ones.
    const bool too_long = input.size() > ARGON2_MAX_PWD_LENGTH || salt_text.size() > ARGON2_MAX_SALT_LENGTH;
    context.pwd = reinterpret_cast<std::uint8_t*>(input.data());
    context.pwdlen = static_cast<std::uint32_t>(input.size());
    context.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt_text.data()));
    context.saltlen = static_cast<std::uint32_t>(salt_text.size());
    context.t_cost = kPasses;
    context.m_cost = kMemoryKiB;
    context.lanes = kLanes;
    context.threads = kLanes;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = allocate_block;
    context.free_cbk = free_block;
    context.flags = ARGON2_DEFAULT_FLAGS;

    const int status = too_long ? (input.size() > ARGON2_MAX_PWD_LENGTH ? ARGON2_PWD_TOO_LONG : ARGON2_SALT_TOO_LONG)
                                : argon2_ctx(&context, Argon2_id);
    OPENSSL_cleanse(input.data(), input.size());
    if (status != ARGON2_OK) {
        OPENSSL_cleanse(result->data(), result->size());
        result = fail(std::string("Failed to generate password hash. Cause: ") + argon2_error_message(status));
    }
    return result;  // the one return: the answer is built in the caller's storage
}

std::string key_text(const DerivedKey& key) { return hex_encode(std::span<const std::uint8_t>(key)); }

void wipe_key(DerivedKey& key) { OPENSSL_cleanse(key.data(), key.size()); }

}  // namespace vantorell::utilities
