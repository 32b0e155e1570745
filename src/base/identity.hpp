#pragma once
// Build-time identity of the program.

namespace vantorell {

inline constexpr const char* kProductName = "vantorell";
inline constexpr const char* kVersion = "1.2.0";
// Reverse-domain identifier from the product's domain (vantorell.example) and its name.
inline constexpr const char* kApplicationId = "example.vantorell.vantorell";

}  // namespace vantorell
