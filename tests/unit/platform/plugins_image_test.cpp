// The page's image operations: images up to the pixel bound are made, decoded and read back;
// larger ones are refused before their pixels are decoded or copied, and decoding runs on a thread
// of its own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugins/image.hpp"
#include "platform/plugins/plugins.hpp"
#include "unit/platform/child_cost.hpp"
#include "unit/platform/fake_host.hpp"

namespace {

using platform::Json;
using platform::plugins::kImagePixelLimit;

using Bytes = std::vector<std::uint8_t>;

// An image of this size as the given encoder writes it, every pixel the same colour.
Bytes encoded(const char* type, int width, int height) {
    // The pixbuf has an alpha channel and 8 bits per sample, and the gdk-pixbuf saver named by
    // type writes it, so each case's bytes come from a real encoder.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    // EXPECT rather than ASSERT, because a fatal gtest assertion may only stand in a function that
    // returns void; a failed save is reported without ending the helper.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
    g_object_unref(pixbuf);
    // After the save the buffer belongs to the caller, so its bytes are copied into the vector
    // before g_free releases it.
    Bytes bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

// Bit-at-a-time CRC-32 as PNG chunks carry it: the running value is inverted on entry and on exit,
// so the default 0 starts a fresh sum and a previous result passed back in continues it over more
// bytes.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only on a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends one chunk: a four-byte big-endian length of the body alone, the four-character type, the
// body, then a big-endian CRC over type and body only, which is why start is taken after the
// length is written.
void put_chunk(Bytes& png, const char* kind, const Bytes& body) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    const std::size_t start = png.size();
    png.insert(png.end(), kind, kind + 4);
    png.insert(png.end(), body.begin(), body.end());
    const std::uint32_t crc = crc32(png.data() + start, png.size() - start);
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A PNG of transparent black pixels, made a row at a time: 12,000 x 12,000 of them compress to
// 2.5 MB (quickly; harder work would make it smaller) and decode to 576 MB.
Bytes blank_png(std::uint32_t width, std::uint32_t height) {
    // The fixed eight-byte PNG signature, checked by decoders before any chunk is read.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    // IHDR opens with width, then height, each written as four big-endian bytes, most significant
    // first.
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(value >> shift));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    // Zlib format rather than raw deflate or gzip, because an IDAT body is a zlib stream.
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 1);
    // Every scanline is one filter-type byte, 0 for none, then width * 4 zero bytes, with width
    // widened to size_t before the product; at 12,000 pixels a row is 48,001 bytes.
    const Bytes row(1 + std::size_t{width} * 4, 0);
    // out is a 64 KiB window that the compressor writes into and that is emptied into data after
    // every call.
    Bytes data, out(1 << 16);
    // One pass more than there are rows: the pass with r == height feeds no input and marks it at
    // end, so the compressor flushes what it holds and closes the stream.
    for (std::uint32_t r = 0; r <= height; ++r) {
        const bool last = r == height;
        std::size_t offset = 0;
        while (true) {
            gsize read = 0, written = 0;
            const auto result =
                g_converter_convert(G_CONVERTER(compressor), last ? nullptr : row.data() + offset,
                                    last ? 0 : row.size() - offset, out.data(), out.size(),
                                    last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
            data.insert(data.end(), out.begin(), out.begin() + written);
            offset += read;
            // FINISHED comes only after the input was marked at end, so it ends the final pass; an
            // error also ends the loop, keeping what was compressed so far.
            if (result == G_CONVERTER_ERROR || result == G_CONVERTER_FINISHED) break;
            // A row is done once all its bytes were taken and the last call did not fill the
            // window; a full window can mean more output is waiting, so the loop calls again with
            // nothing left to read.
            if (!last && offset == row.size() && written < out.size()) break;
        }
    }
    g_object_unref(compressor);
    // All compressed rows go into one IDAT chunk, followed by the empty IEND chunk.
    put_chunk(png, "IDAT", data);
    put_chunk(png, "IEND", {});
    return png;
}

Json byte_json(const Bytes& bytes) { return Json(bytes); }

// Each test starts from an image plugin made for it and set up against its own fake host.
class ImagePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = platform::plugins::make_image_plugin();
        plugin_->setup(host_);
    }

    // Waits up to 60 s for the plugin's answer; on a timeout the test records a failure and goes
    // on with a default Answer, so the caller's own assertions report what follows.
    fake_host::Answer call(const std::string& operation, const Json& args) {
        auto answer = fake_host::call_within(*plugin_, host_, operation, args, std::chrono::seconds(60));
        EXPECT_TRUE(answer) << operation << " gave no answer within 60 s";
        return answer.value_or(fake_host::Answer{});
    }

    fake_host::FakeHost host_;
    std::unique_ptr<platform::Plugin> plugin_;
};

TEST_F(ImagePluginTest, ImagesUpToTheBoundAreMadeAndReadBack) {
    struct Case {
        const char* what;
        Bytes bytes;
        int width, height;
    };
    // 512 x 512 is 262,144 pixels, the bound named in the refusals below; 4096 x 64 is the same
    // count in a strip, so the bound is on pixels and not on either side; 300 x 200 is 60,000.
    const Case cases[] = {
        {"a PNG at the bound", encoded("png", 512, 512), 512, 512},
        {"a PNG of the bound's pixels in a strip", encoded("png", 4096, 64), 4096, 64},
        {"a JPEG within the bound", encoded("jpeg", 300, 200), 300, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = call("from_bytes", {{"bytes", byte_json(c.bytes)}});
        ASSERT_TRUE(made.ok) << made.value;
        // The work was done on another thread than the caller's.
        EXPECT_NE(made.thread, std::this_thread::get_id());
        // The rid that from_bytes answered names the decoded image in the later calls.
        auto size = call("size", {{"rid", made.value}});
        EXPECT_EQ(size.value, Json({{"width", c.width}, {"height", c.height}}));
        auto rgba = call("rgba", {{"rid", made.value}});
        ASSERT_TRUE(rgba.ok);
        // Four bytes per pixel: 512 x 512 gives 1,048,576 bytes; the cast to size_t comes before
        // the products.
        ASSERT_EQ(rgba.value.size(), static_cast<std::size_t>(c.width) * c.height * 4);
        // Byte 3 is the first pixel's alpha, expected fully opaque in every case, the JPEG
        // included.
        EXPECT_EQ(rgba.value[3], 255);
    }

    // Raw pixels of one value at the bound go through new rather than a decoder and must come back
    // from rgba byte for byte.
    std::vector<std::uint8_t> pixels(std::size_t{512} * 512 * 4, 7);
    auto raw = call("new", {{"rgba", Json(pixels)}, {"width", 512}, {"height", 512}});
    ASSERT_TRUE(raw.ok) << raw.value;
    EXPECT_EQ(call("rgba", {{"rid", raw.value}}).value, Json(pixels));
}

TEST_F(ImagePluginTest, LargerImagesAreRefusedBeforeTheyAreDecoded) {
    const std::string over = " pixels, more than the 262144 (512 x 512) an image may have";
    struct Case {
        const char* what;
        Bytes bytes;
        std::string refusal;
    };
    // 512 x 513 is 262,656 pixels, one row of 512 past the bound; 600 x 600 is 360,000; 12,000 x
    // 12,000 is 144,000,000 from a file of a few MB. The BMP and the drawing are refused for their
    // kind, whatever their size.
    const Case cases[] = {
        {"a PNG one row over", encoded("png", 512, 513), "Failed to decode the image: it has 512 x 513" + over},
        {"a JPEG over", encoded("jpeg", 600, 600), "Failed to decode the image: it has 600 x 600" + over},
        {"a small PNG of 12,000 x 12,000", blank_png(12000, 12000),
         "Failed to decode the image: it has 12000 x 12000" + over},
        {"a BMP", encoded("bmp", 4, 4), "Failed to decode the image: only PNG and JPEG images are read"},
        {"a drawing", Bytes{'<', 's', 'v', 'g', '>'}, "Failed to decode the image: only PNG and JPEG images are read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json args{{"bytes", byte_json(c.bytes)}};
        // In a child process of its own, which shows what the refusal cost.
        auto cost = child_cost::run(
            [&] {
                // The lambda runs in the child, so it builds its own fake host and plugin there;
                // no answer within 60 s comes back as the text no answer, which matches no
                // expected refusal.
                fake_host::FakeHost host;
                auto plugin = platform::plugins::make_image_plugin();
                plugin->setup(host);
                auto answer = fake_host::call_within(*plugin, host, "from_bytes", args, std::chrono::seconds(60));
                if (!answer) return std::string("no answer");
                // A success is prefixed with made, so it can never compare equal to a refusal's
                // dumped text.
                return (answer->ok ? "made " : "") + answer->value.dump();
            },
            std::chrono::seconds(90));
        // Prints each case's time and memory growth to the log; only the checks below decide the
        // test.
        std::printf("%6.2f s %6.1f MiB  %s (%zu bytes)\n", cost.seconds,
                    static_cast<double>(cost.peak_growth) / (1 << 20), c.what, c.bytes.size());
        ASSERT_TRUE(cost.answered);
        EXPECT_EQ(cost.answer, Json(c.refusal).dump());
        // Peak growth must stay under 16 MiB, while decoding the 12,000 x 12,000 PNG would take
        // 576 MB, so its size has to be read from the header and refused before any pixels are
        // made.
        EXPECT_LT(cost.peak_growth, std::size_t{16} << 20);
    }

    // Width and height are 64-bit so that sizes past the range of int can be sent to new.
    struct Raw {
        std::int64_t width, height;
        std::string refusal;
    };
    const Raw raws[] = {
        {513, 512, "Invalid image: 513 x 512" + over + "."},
        {1, kImagePixelLimit + 1, "Invalid image: 1 x 262145" + over + "."},
        {2000, 2000, "Invalid image: 2000 x 2000" + over + "."},
        {std::int64_t{1} << 40, std::int64_t{1} << 40, "Invalid image: 1099511627776 x 1099511627776" + over + "."},
        {4, 4, "Invalid image: expected width * height * 4 RGBA bytes."},
    };
    for (const auto& r : raws) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        // The pixel array is 4 bytes longer than width * height * 4, capped at 1 << 22 bytes. For
        // 4 x 4 that is 68 bytes instead of 64, so only the byte count is wrong; for 513 x 512 it
        // is 1,050,628 bytes, yet the refusal names the pixel count, so the bound is checked
        // before the bytes are counted.
        const Json pixels =
            Json(std::vector<std::uint8_t>(std::min<std::int64_t>(r.width * r.height * 4 + 4, 1 << 22), 1));
        auto made = call("new", {{"rgba", pixels}, {"width", r.width}, {"height", r.height}});
        ASSERT_FALSE(made.ok);
        EXPECT_EQ(made.value, r.refusal);
    }
}

}  // namespace
