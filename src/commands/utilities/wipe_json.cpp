/*
 * Overwrites every string in a JSON tree in place by walking it with an explicit stack of node
 * pointers.
 */
#include "commands/utilities/wipe_json.hpp"

#include <vector>

#include "commands/utilities/cipher.hpp"

namespace vantorell::utilities {
namespace {

template <class Json>
void wipe_all(Json& value) {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            wipe(node->template get_ref<std::string&>());
        } else if (node->is_structured()) {
            // Iterating an object yields only its values, so member names are never pushed or
            // wiped.
            for (auto& child : *node) pending.push_back(&child);
        }
    }
}

}  // namespace

void wipe_json(nlohmann::json& value) { wipe_all(value); }
void wipe_json(nlohmann::ordered_json& value) { wipe_all(value); }

}  // namespace vantorell::utilities
