#pragma once
// Tables that the build generates into the program (tools/embed_assets.cpp).
#include <cstddef>
#include <string_view>

namespace context::embedded {

struct Asset {
    std::string_view path;        // "/index.html"
    const unsigned char* brotli;  // one brotli stream, window 2^22
    std::size_t brotli_size;
    std::size_t size;  // bytes after decompression
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The core script (scripts/core/*.js in name order) and the five group scripts in injection
// order: clipboard, dialog, fs, process, sql (each already guarded).
extern const std::string_view kCoreScript;
extern const std::string_view kGroupScripts[5];

}  // namespace context::embedded
