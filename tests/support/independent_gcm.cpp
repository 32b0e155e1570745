/*
 * Runs AES-GCM seal and open requests through an external Python script and maps its answers back
 * to the requests by position. run writes one line per request into a file in a temporary
 * directory, feeds that file to the interpreter's standard input through popen, reads the whole
 * output, and then splits it on newlines in request order. seal and open are one-request wrappers
 * around run.
 */
#include "support/independent_gcm.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "crypto/hex.hpp"
#include "support/test_app.hpp"

namespace testing_support::independent_gcm {

std::vector<std::optional<std::string>> run(const std::vector<Request>& requests) {
    TempDir dir;
    const auto input = dir.path() / "requests";
    {
        std::ofstream out(input);
        for (const auto& r : requests) {
            const bool seal = r.kind == Request::Kind::seal;
            // Each line reads "kind key nonce data"; a seal's plaintext goes out as hex so spaces
            // or newlines in it cannot break the line format, while an open's data is already hex.
            out << (seal ? "seal " : "open ") << r.key << ' ' << r.nonce << ' '
                << (seal ? vantorell::crypto::hex_encode(std::string_view(r.data)) : r.data) << '\n';
        }
    }
    // Debian's own interpreter, where python3-cryptography is installed.
    const std::string command =
        "/usr/bin/python3 '" VANTORELL_TEST_SUPPORT_DIR "/independent_gcm.py' < '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + command);
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, so all output is held before any line is parsed.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    // A non-zero exit status throws and discards whatever output was read.
    if (pclose(pipe) != 0) throw std::runtime_error("the independent AES-GCM failed: " + command);

    std::vector<std::optional<std::string>> answers;
    std::size_t start = 0;
    for (const auto& r : requests) {
        // Lines pair with requests by position; extra lines beyond the request count are ignored.
        const std::size_t end = output.find('\n', start);
        if (end == std::string::npos) throw std::runtime_error("the independent AES-GCM answered too few lines");
        std::string line = output.substr(start, end - start);
        start = end + 1;
        // A seal answer keeps the script's hex text undecoded; for an open, "-" means it did not
        // open, and anything else is hex decoded back to raw bytes.
        if (r.kind == Request::Kind::seal) {
            answers.emplace_back(std::move(line));
        } else if (line == "-") {
            answers.emplace_back(std::nullopt);
        } else {
            auto bytes = vantorell::crypto::hex_decode(line);
            if (!bytes) throw std::runtime_error("the independent AES-GCM answered " + line);
            answers.emplace_back(std::string(bytes->begin(), bytes->end()));
        }
    }
    return answers;
}

std::string seal(const std::string& key, const std::string& nonce, const std::string& plaintext) {
    // The seal branch of run always stores a string, so dereferencing the single answer holds.
    return *run({{Request::Kind::seal, key, nonce, plaintext}}).front();
}

std::optional<std::string> open(const std::string& key, const std::string& nonce, const std::string& sealed) {
    return run({{Request::Kind::open, key, nonce, sealed}}).front();
}

}  // namespace testing_support::independent_gcm
