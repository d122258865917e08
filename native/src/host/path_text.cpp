/*
 * Carries arbitrary path bytes through UTF-8 JSON and back. Both encoders share one walk that
 * separates valid text from stray bytes; one yields the decoded string form, the other the source
 * form that a JSON parser turns into it. The decoder accepts that form from either route.
 */
#include "host/path_text.hpp"

#include <glib.h>

namespace mavrix {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls keep(piece) for each run of valid UTF-8 (without zero bytes) and bad(byte) for every
// other byte, in order.
template <class Keep, class Bad>
void walk_utf8(std::string_view bytes, Keep keep, Bad bad) {
    // Only the first offending byte is reported before the scan resumes, so a cut sequence E2 82
    // followed by "A" gives bad(E2), bad(82), keep("A").
    while (!bytes.empty()) {
        const gchar* end = nullptr;
        g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), &end);
        const auto valid = static_cast<std::size_t>(end - bytes.data());
        if (valid > 0) keep(bytes.substr(0, valid));
        if (valid == bytes.size()) return;
        bad(static_cast<unsigned char>(bytes[valid]));
        bytes.remove_prefix(valid + 1);
    }
}

}  // namespace

std::string path_to_json_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    walk_utf8(
        bytes, [&](std::string_view piece) { out.append(piece); },
        [&](unsigned char b) {
            // The byte 0xE9 becomes a zero byte, then 'e' (0xE9 >> 4 is 14) and '9' (0xE9 & 15 is
            // 9).
            out.push_back('\0');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        });
    return out;
}

Result<std::string> path_from_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\0') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text; an escape cut short leaves -1 here and is refused
        // below.
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return fail(kPathHasZeroText);
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own ++i steps over the zero.
        i += 2;
    }
    return out;
}

std::string escape_invalid_utf8_in_json(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    walk_utf8(
        source, [&](std::string_view piece) { out.append(piece); },
        [&](unsigned char b) {
            if (b == 0) {
                out.push_back('\0');  // left for the parser to refuse
                return;
            }
            // Written as six source characters, because a JSON parser refuses a raw control
            // character inside a string.
            out += "\\u0000";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        });
    return out;
}

}  // namespace mavrix
