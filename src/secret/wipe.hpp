#pragma once
// Overwriting texts that held secrets (key texts, passwords, decrypted records) before they are
// freed. Below both the commands and the window layer: each wipes its own copies.
#include <nlohmann/json.hpp>
#include <string>

namespace vantorell::secret {

// Overwrites all the storage of a text that held a secret (up to its capacity); the string
// keeps its size, now all zero bytes.
void wipe(std::string& secret);

// Overwrites every string and binary value inside `value` (member names stay: they are the page's and the
// program's own words, never secrets), without recursion, so that a deep value cannot exhaust the
// stack. The value keeps its shape; its texts keep their lengths and read as NUL bytes.
void wipe_json(nlohmann::json& value);
void wipe_json(nlohmann::ordered_json& value);

}  // namespace vantorell::secret
