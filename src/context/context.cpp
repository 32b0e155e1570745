/*
 * Builds the application's start-up context from the identity constants, the embedded icon and the
 * injected scripts, and serves the embedded page assets by path. make_context parses the version
 * text first and fails before any window is set up when it is malformed. find_asset decompresses a
 * Brotli asset on each call, and content_type_for picks the response type from the path's suffix.
 */
#include "context/context.hpp"

#include <brotli/decode.h>

#include <charconv>

#include "base/identity.hpp"
#include "context/embedded.hpp"

namespace context {
namespace {

constexpr std::uint8_t kIconPixels[] = {
#include "context/app_icon_pixels.inc"
};
static_assert(sizeof(kIconPixels) == kIconSide * kIconSide * 4, "the default window icon is 32 x 32 RGBA");

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

vantorell::Result<Version> parse_version(std::string_view text) {
    Version v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
        if ((i < 2 && dot == std::string_view::npos) || part.empty())
            return vantorell::fail("invalid version \"" + std::string(text) + "\"");
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (ec != std::errc() || end != part.data() + part.size() || *parts[i] < 0)
            return vantorell::fail("invalid version \"" + std::string(text) + "\"");
        if (i < 2) rest = rest.substr(dot + 1);
    }
    return v;
}

vantorell::Result<AppContext> make_context() {
    AppContext ctx;
    ctx.product_name = vantorell::kProductName;
    ctx.version_text = vantorell::kVersion;
    auto version = parse_version(ctx.version_text);
    if (!version) return vantorell::fail(version.error());
    ctx.version = *version;
    ctx.identifier = vantorell::kApplicationId;

    WindowConfig main;
    main.label = std::string(kMainWindowLabel);
    main.page = "index.html";
    main.title = vantorell::kProductName;
    main.width = 1024;
    main.height = 900;
    ctx.windows.push_back(main);

    // The static_assert above ties this copy to exactly 32 x 32 RGBA bytes.
    std::copy(std::begin(kIconPixels), std::end(kIconPixels), ctx.default_window_icon.begin());

    ctx.injected_scripts.push_back(embedded::kCoreScript);
    for (auto script : embedded::kGroupScripts) ctx.injected_scripts.push_back(script);
    return ctx;
}

std::optional<std::string> find_asset(std::string_view path) {
    for (std::size_t i = 0; i < embedded::kAssetCount; ++i) {
        const auto& asset = embedded::kAssets[i];
        if (asset.path != path) continue;
        // The buffer is sized to the declared plain size; a decode failure or a different decoded
        // length gives nothing, just as an unknown path does, so a caller cannot tell these apart.
        std::string bytes(asset.size, '\0');
        std::size_t size = bytes.size();
        if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &size, reinterpret_cast<uint8_t*>(bytes.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != asset.size)
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".eot", "application/vnd.ms-fontobject"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The first suffix match wins, compared case-sensitively, so "logo.PNG" falls through to
    // application/octet-stream.
    for (const auto& t : kTypes)
        if (ends_with(path, t.extension)) return t.type;
    return "application/octet-stream";
}

std::vector<std::string_view> asset_paths() {
    std::vector<std::string_view> paths;
    // Views into the embedded table, in its order.
    for (std::size_t i = 0; i < embedded::kAssetCount; ++i) paths.push_back(embedded::kAssets[i].path);
    return paths;
}

}  // namespace context
