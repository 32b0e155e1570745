#pragma once
// JSON text as the program writes it, and the one way it reads a text member.
#include <string>

#include <nlohmann/json.hpp>

namespace vantorell::json {

// Compact JSON text. A text that did not come from a JSON reader (a stored setting, a file's
// name, a service's answer) need not be UTF-8: its bad bytes are written as U+FFFD instead of
// failing the whole text.
template <class Value>
std::string dump(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// The member `name` of an object when it is a text, else "" (also for a value that is no object).
template <class Value>
std::string string_member(const Value& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

}  // namespace vantorell::json
