/*
 * Turns number texts into values under two strict rules: the whole text must match the form or
 * there is no result. The rule for real numbers takes off the sign, settles the words for infinity
 * and not-a-number itself, checks the shape of the rest and only then converts it. The unsigned
 * rule likewise checks for digits before it converts. Neither conversion depends on the locale.
 */
#include "probe/number_rules.hpp"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

namespace mavrix {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// lower_word must already be in lower case, as only text is folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lower_word[i]) return false;
    return true;
}

// Digits, optional "." with digits (at least one digit overall), optional exponent with digits.
bool is_decimal_body(std::string_view s) {
    size_t i = 0;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // "5." and ".5" pass; "." alone does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_float_rule(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        // from_chars takes no leading plus, so the sign goes first. A second one, as in "+-5",
        // stays in the body and is refused below.
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -kInf : kInf;
    if (equals_ignoring_case(body, "nan")) return negative ? -kNan : kNan;
    // from_chars alone would stop quietly before trailing text and also take forms such as
    // "nan(...)", so the shape is checked first.
    if (!is_decimal_body(body)) return std::nullopt;

    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small to represent: infinity, a subnormal or zero, as correctly rounded.
        std::string copy(body);
        // from_chars leaves value untouched when out of range, so strtod supplies it; strtod needs
        // the terminating null that a view lacks.
        value = g_ascii_strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::uint64_t> parse_unsigned_rule(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // 18446744073709551615 still fits; one more is out of range and gives nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace mavrix
