/*
 * Decodes UTF-8 one code point at a time; is_valid_utf8 and quoted both walk text with
 * next_code_point, which always moves pos on by at least one byte, so neither loop can stall on
 * bad input.
 */
#include "base/text.hpp"

#include <cstdio>
#include <cstring>

namespace vantorell {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Callers must keep pos below text.size(), as both loops here do.
    unsigned char lead = byte(pos);
    std::size_t length;
    char32_t cp;
    char32_t min;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and are rejected: they are
    // continuation bytes, or leads of only overlong or out-of-range forms.
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        // For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
        cp = cp << 6 | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not well-formed.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        // E0 80 80 builds 0, below min 0x800, and is rejected here.
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!next_code_point(text, pos)) return false;
    return true;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        auto cp = next_code_point(text, pos);
        char buffer[16];
        if (!cp) {
            // Only the first bad byte is escaped; the next bytes get their own turn, so a stray
            // continuation byte shows as its own \xNN.
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[start]));
            out += buffer;
        } else if (*cp == '"' || *cp == '\\') {
            out += '\\';
            out += static_cast<char>(*cp);
        } else if (*cp == '\n') {
            out += "\\n";
        } else if (*cp == '\r') {
            out += "\\r";
        } else if (*cp == '\t') {
            out += "\\t";
        } else if (*cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp < 0xA0)) {
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(*cp));
            out += buffer;
        } else {
            // Anything else keeps its original bytes, so printable non-ASCII text stays readable.
            out.append(text.substr(start, pos - start));
        }
    }
    out += '"';
    return out;
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace vantorell
