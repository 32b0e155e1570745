#pragma once
// An image the page holds by resource id: RGBA pixels with their size.
#include <cstdint>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace platform::plugins {

// The most pixels an image of the page may have: 512 x 512 (1 MiB of RGBA), twice the side of
// the program's largest own icon. A larger one is refused before its pixels are decoded or
// copied: a small compressed file can stand for gigabytes of pixels.
inline constexpr std::int64_t kImagePixelLimit = 512 * 512;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top

    // A new pixbuf holding a copy of the pixels (the caller owns the reference).
    GdkPixbuf* to_pixbuf() const;
};

}  // namespace platform::plugins
