// The root certificates built into the program, against the trust store of the machine that
// built it: exactly Debian's Mozilla set, and no authority added on the machine.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace vantorell::remote {
extern const char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;
}  // namespace vantorell::remote

namespace {

namespace fs = std::filesystem;

// The base64 body of each PEM certificate in the text, without line breaks: the same
// certificate compares equal whatever its file's line endings or comments.
std::set<std::string> certificates_in(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::set<std::string> found;
    for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
        at += kBegin.size();
        std::size_t end = text.find(kEnd, at);
        if (end == std::string_view::npos) break;
        std::string body;
        for (char c : text.substr(at, end - at))
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
        found.insert(body);
        at = end + kEnd.size();
    }
    return found;
}

std::set<std::string> certificates_in_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return certificates_in(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Every certificate of the *.crt files under folder (and its subfolders), when it exists.
std::set<std::string> certificates_under(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".crt")
            found.merge(certificates_in_file(entry.path()));
    }
    return found;
}

std::set<std::string> built_in() {
    return certificates_in({vantorell::remote::kRootCertificates, vantorell::remote::kRootCertificatesSize});
}

TEST(RootCertificates, AreExactlyDebiansMozillaSet) {
    const auto mozilla = certificates_under("/usr/share/ca-certificates/mozilla");
    ASSERT_GT(mozilla.size(), 100u) << "Debian's ca-certificates is not installed on this machine";
    const auto built = built_in();
    EXPECT_EQ(built.size(), mozilla.size());
    for (const auto& certificate : built) EXPECT_TRUE(mozilla.contains(certificate)) << certificate.substr(0, 64);
    for (const auto& certificate : mozilla) EXPECT_TRUE(built.contains(certificate)) << certificate.substr(0, 64);
}

// What the machine's administrator added reaches the machine's bundle (update-ca-certificates)
// but never the program; so does anything else the bundle holds beyond Debian's Mozilla set.
TEST(RootCertificates, LeaveOutTheAuthoritiesAddedOnTheMachine) {
    const auto mozilla = certificates_under("/usr/share/ca-certificates/mozilla");
    auto added = certificates_under("/usr/local/share/ca-certificates");
    for (const auto& certificate : certificates_in_file("/etc/ssl/certs/ca-certificates.crt"))
        if (!mozilla.contains(certificate)) added.insert(certificate);
    if (added.empty()) GTEST_SKIP() << "no authority is added on this machine (the build test adds one of its own)";
    const auto built = built_in();
    for (const auto& certificate : added) EXPECT_FALSE(built.contains(certificate)) << certificate.substr(0, 64);
}

}  // namespace
