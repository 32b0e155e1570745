#pragma once
// An image the page holds by resource id: RGBA pixels with their size.
#include <cstdint>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace platform::plugins {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top

    // A new pixbuf holding a copy of the pixels (the caller owns the reference).
    GdkPixbuf* to_pixbuf() const;
};

}  // namespace platform::plugins
