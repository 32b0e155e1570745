// The page's image group: images from raw RGBA pixels or encoded bytes (PNG or JPEG), read back as
// pixels and size. Images are resources: the page holds them by id and releases them. Decoding
// and building the pixel answer run on the group's worker thread, so that no image holds the
// window; no image has more than kImagePixelLimit pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/plugins/image.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {

GdkPixbuf* Image::to_pixbuf() const {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* dest = gdk_pixbuf_get_pixels(pixbuf);
    for (int row = 0; row < height; ++row)
        std::memcpy(dest + static_cast<std::size_t>(row) * stride,
                    rgba.data() + static_cast<std::size_t>(row) * width * 4, static_cast<std::size_t>(width) * 4);
    return pixbuf;
}

namespace {

std::shared_ptr<Image> from_pixbuf(GdkPixbuf* source) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_has_alpha(source) ? g_object_ref(source) : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    auto image = std::make_shared<Image>();
    image->width = gdk_pixbuf_get_width(pixbuf);
    image->height = gdk_pixbuf_get_height(pixbuf);
    image->rgba.resize(static_cast<std::size_t>(image->width) * image->height * 4);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    for (int row = 0; row < image->height; ++row)
        std::memcpy(image->rgba.data() + static_cast<std::size_t>(row) * image->width * 4,
                    src + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(image->width) * 4);
    g_object_unref(pixbuf);
    return image;
}

vantorell::Result<std::vector<std::uint8_t>> byte_array(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_array()) return std::unexpected("no bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(args[key].size());
    for (const auto& b : args[key]) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return std::unexpected("not a byte");
        bytes.push_back(static_cast<std::uint8_t>(b.get<int>()));
    }
    return bytes;
}

std::string too_many_pixels(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(kImagePixelLimit) + " (512 x 512) an image may have";
}

// The loader for the encoded form the bytes begin with: PNG and JPEG, whose headers give the size
// before any pixel is decoded and whose loaders decode one picture. Others are refused: an
// animation keeps every frame, a drawing (SVG) is rendered at whatever size it names.
GdkPixbufLoader* loader_for(const std::vector<std::uint8_t>& bytes, GError** error) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t kJpeg[] = {0xff, 0xd8, 0xff};
    auto begins_with = [&](const auto& magic) {
        return bytes.size() >= std::size(magic) && std::equal(std::begin(magic), std::end(magic), bytes.begin());
    };
    if (begins_with(kPng)) return gdk_pixbuf_loader_new_with_type("png", error);
    if (begins_with(kJpeg)) return gdk_pixbuf_loader_new_with_type("jpeg", error);
    return nullptr;
}

struct SizeCheck {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool too_large = false;
};

// Told the size once the header is read, before the loader makes room for the pixels: a size of
// nothing makes it stop there.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    if (static_cast<std::int64_t>(width) * height > kImagePixelLimit) {
        check->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

vantorell::Result<std::shared_ptr<Image>> decode(const std::vector<std::uint8_t>& bytes) {
    const std::string failed = "Failed to decode the image";
    GError* error = nullptr;
    GdkPixbufLoader* loader = loader_for(bytes, &error);
    if (!loader) {
        std::string text = failed + ": " + (error ? error->message : "only PNG and JPEG images are read");
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    // In pieces, so that nothing past the header is decoded once the size is refused.
    constexpr std::size_t kPiece = 64 * 1024;
    bool wrote = true;
    for (std::size_t done = 0; wrote && !check.too_large && done < bytes.size(); done += kPiece)
        wrote = gdk_pixbuf_loader_write(loader, bytes.data() + done, std::min(kPiece, bytes.size() - done), &error);
    // The loader must be closed in either case; its error matters only after good writes.
    const bool closed = gdk_pixbuf_loader_close(loader, wrote && !error ? &error : nullptr);
    GdkPixbuf* pixbuf = wrote && closed && !check.too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // A loader that did not say the size first is held to the bound all the same.
    if (pixbuf &&
        static_cast<std::int64_t>(gdk_pixbuf_get_width(pixbuf)) * gdk_pixbuf_get_height(pixbuf) > kImagePixelLimit) {
        check = {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), true};
        pixbuf = nullptr;
    }
    std::string text = failed;
    if (check.too_large) text += ": it has " + too_many_pixels(check.width, check.height);
    else if (error) text += std::string(": ") + error->message;
    if (error) g_error_free(error);
    if (!pixbuf) {
        g_object_unref(loader);
        return std::unexpected(text);
    }
    auto image = from_pixbuf(pixbuf);
    g_object_unref(loader);
    return image;
}

std::int64_t int_arg(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_number_integer() ? args[key].get<std::int64_t>() : -1;
}

class ImagePlugin final : public Plugin {
public:
    std::string_view group() const override { return "image"; }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        ResourceTable* resources = &call.host.resources();
        if (operation == "new") {
            const auto width = int_arg(args, "width");
            const auto height = int_arg(args, "height");
            const bool given =
                width > 0 && height > 0 && args.is_object() && args.contains("rgba") && args["rgba"].is_array();
            if (given && (width > kImagePixelLimit || height > kImagePixelLimit || width * height > kImagePixelLimit)) {
                responder.reject("Invalid image: " + too_many_pixels(width, height) + ".");
                return;
            }
            auto rgba = given && args["rgba"].size() == static_cast<std::size_t>(width * height * 4)
                            ? byte_array(args, "rgba")
                            : vantorell::Result<std::vector<std::uint8_t>>(std::unexpected("no pixels"));
            if (!rgba) {
                responder.reject("Invalid image: expected width * height * 4 RGBA bytes.");
                return;
            }
            auto image =
                std::make_shared<Image>(Image{static_cast<int>(width), static_cast<int>(height), std::move(*rgba)});
            responder.resolve(resources->add(image));
        } else if (operation == "from_bytes") {
            auto bytes = byte_array(args, "bytes");
            if (!bytes) {
                responder.reject(missing_arg("image", operation, "bytes", "an array of bytes"));
                return;
            }
            worker_.post([bytes = std::move(*bytes), resources, responder] {
                auto image = decode(bytes);
                if (image) responder.resolve(resources->add(*image));
                else responder.reject(image.error());
            });
        } else if (operation == "rgba" || operation == "size") {
            auto rid = rid_arg(args, "rid");
            std::shared_ptr<const Image> image = rid ? resources->get<Image>(*rid) : nullptr;
            if (!image) {
                responder.reject(missing_arg("image", operation, "rid", "an image"));
                return;
            }
            if (operation == "size") responder.resolve(Json{{"width", image->width}, {"height", image->height}});
            else worker_.post([image, responder] { responder.resolve(Json(image->rgba)); });
        } else {
            // Reading an image from any path would step around the file-system scope.
            responder.reject(not_supported("image", operation));
        }
    }

private:
    SerialWorker worker_;
};

}  // namespace

std::unique_ptr<Plugin> make_image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace platform::plugins
