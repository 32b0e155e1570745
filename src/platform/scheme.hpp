#pragma once
// The program's own URI scheme: it serves the embedded asset table and nothing else.
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

inline constexpr const char* kOwnScheme = "vantorell";
inline constexpr const char* kOwnOrigin = "vantorell://localhost";
// The query value `notice` with which the start page is opened again after its web process died.
inline constexpr const char* kRendererStoppedNotice = "renderer-stopped";
inline constexpr const char* kOwnPagePattern = "vantorell://localhost/*";
inline constexpr const char* kOwnPrefix = "vantorell://localhost/";

// A page of the program's own origin ("vantorell://localhost/...").
constexpr bool is_own_page(std::string_view uri) {
    constexpr std::string_view prefix = kOwnPrefix;
    return uri.substr(0, prefix.size()) == prefix;
}

// Registers the scheme on the context, as secure and CORS-enabled (module imports and fetch()).
void register_own_scheme(WebKitWebContext* context);

}  // namespace platform
