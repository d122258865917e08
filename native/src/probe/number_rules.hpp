#pragma once
// The two ways texts from the tools become numbers; neither accepts surrounding spaces.
#include <cstdint>
#include <optional>
#include <string_view>

namespace mavrix {

// An optional sign, decimal digits with an optional fraction and exponent, or the usual
// spellings of infinity and not-a-number in any letter case. No hex, no "nan(...)".
std::optional<double> parse_float_rule(std::string_view text);

// An optional "+", then one or more decimal digits, below 2^64.
std::optional<std::uint64_t> parse_unsigned_rule(std::string_view text);

}  // namespace mavrix
