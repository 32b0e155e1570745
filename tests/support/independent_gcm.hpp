#pragma once
// AES-256-GCM computed apart from the program (Python's cryptography package, through
// tests/support/independent_gcm.py), to check the record cipher against and to write stored
// texts of the older form the way earlier installations did. Key and nonce are hex texts.
#include <optional>
#include <string>
#include <vector>

namespace testing_support::independent_gcm {

struct Request {
    enum class Kind { seal, open } kind;
    std::string key, nonce;
    std::string data;  // seal: the plaintext; open: ciphertext and tag as hex
};

// One answer per request, in order: for a seal the hex of ciphertext and tag; for an open the
// plaintext, or nothing when it does not open. One Python process serves the whole batch;
// a failure to run it throws.
std::vector<std::optional<std::string>> run(const std::vector<Request>& requests);

std::string seal(const std::string& key, const std::string& nonce, const std::string& plaintext);
std::optional<std::string> open(const std::string& key, const std::string& nonce, const std::string& sealed);

}  // namespace testing_support::independent_gcm
