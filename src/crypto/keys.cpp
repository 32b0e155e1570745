#include "crypto/keys.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "crypto/hex.hpp"

namespace vantorell::crypto {
namespace {

constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;

// Argon2's working block (19 MiB) comes from a small pool instead of plain malloc. A fresh block
// is faulted in page by page, and on this kind of machine that costs several times the
// derivation itself; glibc hands a block this large straight back to the kernel when it is
// freed, so every call would pay again. The pool keeps up to kKeptBlocks blocks mapped between
// calls: as many as one record creation derives side by side (one per decoy, at most five), so
// that creations one after another, as an import makes them, never touch a fresh block; a
// derivation that finds none takes a fresh block, and a block that comes back to a full pool goes
// back to the allocator.
//
// Argon2 wipes the whole block (explicit_bzero) before it hands it back through free_cbk, so a
// kept block holds only zeros between calls: nothing of one derivation reaches the next.
//
// Blocks are 2 MiB-aligned and advised for transparent huge pages, so even a fresh one is faulted
// in a handful of large pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBlockBytes = std::size_t{kMemoryKiB} * 1024;
constexpr std::size_t kKeptBlocks = 5;

std::size_t mapping_size(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

void* new_block(std::size_t bytes) {
    const std::size_t size = mapping_size(bytes);
    void* block = std::aligned_alloc(kHugePage, size);
    // Advice only: without huge pages the block still works, with small-page faults.
    if (block != nullptr) madvise(block, size, MADV_HUGEPAGE);
    return block;
}

class BlockPool {
public:
    void* take(std::size_t bytes) {
        if (bytes == kBlockBytes) {
            std::lock_guard lock(mutex_);
            if (kept_ > 0) return blocks_[--kept_];
        }
        return new_block(bytes);
    }

    // `block` has been wiped by Argon2.
    void give_back(void* block, std::size_t bytes) {
        if (bytes == kBlockBytes) {
            std::lock_guard lock(mutex_);
            if (kept_ < kKeptBlocks) {
                blocks_[kept_++] = block;
                return;
            }
        }
        std::free(block);
    }

private:
    std::mutex mutex_;
    std::array<void*, kKeptBlocks> blocks_{};
    std::size_t kept_ = 0;
};

// Never destroyed: a derivation on another thread may still run while the process exits.
BlockPool& block_pool() {
    static auto* pool = new BlockPool;
    return *pool;
}

int allocate_block(std::uint8_t** memory, std::size_t bytes) {
    *memory = static_cast<std::uint8_t*>(block_pool().take(bytes));
    return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void free_block(std::uint8_t* memory, std::size_t bytes) { block_pool().give_back(memory, bytes); }

}  // namespace

Result<DerivedKey> generate_password_hash(std::string_view salt_text, std::string_view password) {
    return generate_password_hash(salt_text, password, chosen_argon2_build());
}

Result<DerivedKey> generate_password_hash(std::string_view salt_text, std::string_view password, Argon2Build build) {
    const ScopedArgon2Build use(build);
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

}  // namespace vantorell::crypto
