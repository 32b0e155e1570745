#pragma once
// Errors travel as values: one human-readable text per failure.
#include <expected>
#include <string>

namespace vantorell {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vantorell
