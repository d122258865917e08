/*
 * Checks, repairs and cuts up UTF-8 text for the parsers. The trimming and splitting functions
 * return views into the caller's bytes, so those bytes must outlive the results. Trimming and
 * field splitting step by whole code points through a shared decoder, while lines and separators
 * are found by plain byte search. Validation and repair work on the pieces between zero bytes.
 */
#include "host/text.hpp"

#include <glib.h>

#include <cstring>

namespace mavrix {

// For ENOENT on Linux the text ends in "(os error 2)". Callers pass errno as a value, so later
// calls cannot change which error is described.
std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// GLib's UTF-8 routines treat a zero byte as invalid; in UTF-8 it is the code point U+0000,
// so the text is handled in the pieces between zero bytes.
bool is_valid_utf8(std::string_view bytes) {
    for (auto piece : split_on(bytes, '\0'))
        if (!g_utf8_validate_len(piece.data(), static_cast<gsize>(piece.size()), nullptr)) return false;
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    bool first = true;
    for (auto piece : split_on(bytes, '\0')) {
        // Puts back the zero that split_on removed, so the text keeps its zero bytes in place.
        if (!first) out.push_back('\0');
        first = false;
        // GLib returns a newly allocated string, which has to be released with g_free once it is
        // copied.
        gchar* repaired = g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size()));
        out += repaired;
        g_free(repaired);
    }
    return out;
}

std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Decodes one code point starting at i (valid UTF-8 assumed; stray bytes count as themselves).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) { len = 1; return b; }
    if ((b >> 5) == 0x6 && i + 1 < s.size()) { len = 2; return ((b & 0x1F) << 6) | cont(1); }
    // For E2 80 83 this gives (2 << 12) | (0 << 6) | 3, which is U+2003, a white space.
    if ((b >> 4) == 0xE && i + 2 < s.size()) { len = 3; return ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2); }
    if ((b >> 3) == 0x1E && i + 3 < s.size()) {
        len = 4;
        return ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    // A stray or cut sequence advances by one byte and reads as a non-space, so the scanning loops
    // still move on.
    len = 1;
    return 0xFFFD;
}

// Length of the code point that ends at position end (exclusive).
size_t last_len(std::string_view s, size_t end) {
    // Steps back over at most three continuation bytes to the lead byte. The end must be above 0,
    // or the subtraction wraps.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return end - start;
}

}  // namespace

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len = 1;
        if (!is_unicode_whitespace(decode_at(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    // Text made only of white space has begin at its end already, so this loop is skipped and the
    // result is empty.
    while (end > begin) {
        size_t len = last_len(text, end);
        size_t dummy = 0;
        if (!is_unicode_whitespace(decode_at(text, end - len, dummy))) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // "a\r\n\nb" gives "a", "" and "b". For "a\n" the start lands on the text's size after one
    // line, so no empty line is added.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t stop = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    // npos means that no field is open; otherwise this is where the current one began.
    size_t field_start = std::string_view::npos;
    while (i < text.size()) {
        size_t len = 1;
        bool ws = is_unicode_whitespace(decode_at(text, i, len));
        if (ws && field_start != std::string_view::npos) {
            fields.push_back(text.substr(field_start, i - field_start));
            field_start = std::string_view::npos;
        } else if (!ws && field_start == std::string_view::npos) {
            field_start = i;
        }
        i += len;
    }
    // A field that runs to the end of the text meets no white space to close it, so it is added
    // here.
    if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
    return fields;
}

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        // Reached even when the text ends with the separator, so the result holds one piece more
        // than there are separators: "a,,b" gives "a", "" and "b", and an empty text gives one
        // empty piece.
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace mavrix
