/*
 * Turns an HTTP Range header and a file's size into one of three answers: the whole file, one
 * inclusive span of bytes, or unsatisfiable. A header that is malformed, uses another unit or
 * lists several ranges gets the whole file; unsatisfiable is kept for readable ranges that select
 * no byte. A partial answer always has first <= last < size.
 */
#include "shell/byte_range.hpp"

#include <limits>

namespace mavrix::shell {

namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of digits; a number too big for 64 bits saturates (it is past any file's end).
std::optional<std::uint64_t> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, so nothing wraps: 18446744073709551615 is
        // still read exactly, and one more saturates. A saturated value stays so, while the loop
        // goes on to reject any later non-digit.
        value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
    }
    return value;
}

bool unit_is_bytes(std::string_view unit) {
    constexpr std::string_view bytes = "bytes";
    if (unit.size() != bytes.size()) return false;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        char c = unit[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != bytes[i]) return false;
    }
    return true;
}

RangeAnswer whole() { return {}; }
RangeAnswer unsatisfiable() { return {RangeAnswer::Kind::Unsatisfiable, 0, 0}; }
RangeAnswer partial(std::uint64_t first, std::uint64_t last) { return {RangeAnswer::Kind::Partial, first, last}; }

}  // namespace

RangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t size) {
    if (!header) return whole();
    std::string_view value = trim_ows(*header);
    auto eq = value.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(value.substr(0, eq))) return whole();
    std::string_view range_set = trim_ows(value.substr(eq + 1));
    if (range_set.find(',') != std::string_view::npos) return whole();  // several ranges: send it all

    auto dash = range_set.find('-');
    if (dash == std::string_view::npos) return whole();
    std::string_view first_text = range_set.substr(0, dash);
    std::string_view last_text = range_set.substr(dash + 1);

    if (first_text.empty()) {  // "-N": the last N bytes
        auto suffix = parse_digits(last_text);
        if (!suffix) return whole();
        // An empty file has no last byte, and size - 1 below would wrap.
        if (*suffix == 0 || size == 0) return unsatisfiable();
        // With 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole length, 0 to
        // 999.
        std::uint64_t length = *suffix < size ? *suffix : size;
        return partial(size - length, size - 1);
    }

    auto first = parse_digits(first_text);
    if (!first) return whole();
    // Stands for an open end: "500-" on 1000 bytes keeps it and is cut to 999 below.
    std::uint64_t last = kHuge;
    if (!last_text.empty()) {
        auto parsed = parse_digits(last_text);
        // A backward range such as "5-2" counts as malformed, so the whole file is sent.
        if (!parsed || *parsed < *first) return whole();
        last = *parsed;
    }
    // Also catches every first position in an empty file, so size - 1 below cannot wrap.
    if (*first >= size) return unsatisfiable();
    return partial(*first, last < size ? last : size - 1);
}

std::string content_range(const RangeAnswer& answer, std::uint64_t size) {
    if (answer.kind == RangeAnswer::Kind::Partial)
        return "bytes " + std::to_string(answer.first) + "-" + std::to_string(answer.last) + "/" +
               std::to_string(size);
    return "bytes */" + std::to_string(size);
}

}  // namespace mavrix::shell
