#include "secret/wipe.hpp"

#include <openssl/crypto.h>

#include <vector>

namespace vantorell::secret {

void wipe(std::string& secret) {
    // The whole buffer, not only the live part: a text reused for row after row (or cleared and
    // refilled) keeps bytes of earlier, longer plaintexts past its current size. Growing to the
    // capacity never reallocates.
    const std::size_t size = secret.size();
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.resize(size);
}

namespace {

template <class Json>
void wipe_all(Json& value) {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            wipe(node->template get_ref<std::string&>());
        } else if (node->is_binary()) {
            auto& bytes = node->get_binary();
            const std::size_t size = bytes.size();
            bytes.resize(bytes.capacity());
            OPENSSL_cleanse(bytes.data(), bytes.size());
            bytes.resize(size);
        } else if (node->is_structured()) {
            for (auto& child : *node) pending.push_back(&child);
        }
    }
}

}  // namespace

void wipe_json(nlohmann::json& value) { wipe_all(value); }
void wipe_json(nlohmann::ordered_json& value) { wipe_all(value); }

}  // namespace vantorell::secret
