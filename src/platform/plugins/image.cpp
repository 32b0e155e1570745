// The page's image group: images from raw RGBA pixels or encoded bytes, read back as pixels
// and size. Images are resources: the page holds them by id and releases them.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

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

class ImagePlugin final : public Plugin {
public:
    std::string_view group() const override { return "image"; }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        auto& resources = call.host.resources();
        if (operation == "new") {
            auto rgba = byte_array(args, "rgba");
            auto width = args.is_object() && args.contains("width") && args["width"].is_number_integer()
                             ? args["width"].get<std::int64_t>()
                             : -1;
            auto height = args.is_object() && args.contains("height") && args["height"].is_number_integer()
                              ? args["height"].get<std::int64_t>()
                              : -1;
            if (!rgba || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
                rgba->size() != static_cast<std::size_t>(width * height * 4)) {
                responder.reject("Invalid image: expected width * height * 4 RGBA bytes.");
                return;
            }
            auto image =
                std::make_shared<Image>(Image{static_cast<int>(width), static_cast<int>(height), std::move(*rgba)});
            responder.resolve(resources.add(image));
        } else if (operation == "from_bytes") {
            auto bytes = byte_array(args, "bytes");
            if (!bytes) {
                responder.reject(missing_arg("image", operation, "bytes", "an array of bytes"));
                return;
            }
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            GError* error = nullptr;
            bool wrote = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error);
            // The loader must be closed in either case; its error matters only after a good write.
            bool closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
            GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
            if (!pixbuf) {
                std::string text = "Failed to decode the image";
                if (error) text += std::string(": ") + error->message;
                if (error) g_error_free(error);
                g_object_unref(loader);
                responder.reject(text);
                return;
            }
            auto image = from_pixbuf(pixbuf);
            g_object_unref(loader);
            responder.resolve(resources.add(image));
        } else if (operation == "rgba" || operation == "size") {
            auto rid = rid_arg(args, "rid");
            auto image = rid ? resources.get<Image>(*rid) : nullptr;
            if (!image) {
                responder.reject(missing_arg("image", operation, "rid", "an image"));
                return;
            }
            if (operation == "size") responder.resolve(Json{{"width", image->width}, {"height", image->height}});
            else responder.resolve(Json(image->rgba));
        } else {
            // Reading an image from any path would step around the file-system scope.
            responder.reject(not_supported("image", operation));
        }
    }
};

}  // namespace

std::unique_ptr<Plugin> make_image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace platform::plugins
