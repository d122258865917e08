/*
 * Turns an environment variable into a factor, remembers it for the life of the process and
 * applies it to each timeout passed in.
 */
#include "host/test_timeouts.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace mavrix {

double parse_test_timeout_scale(const char* text) {
    if (!text) return 1.0;
    const std::string_view digits(text);
    double value = 0;
    // from_chars reads the same in every locale (the window runs under the user's).
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number: "0.5x" counts as 1.
    if (ec != std::errc() || end != digits.data() + digits.size()) return 1.0;
    // from_chars also accepts "nan" and "inf", and a NaN would pass both comparisons.
    if (!std::isfinite(value) || value <= 0.0 || value > 1.0) return 1.0;
    return value;
}

double test_timeout_scale() {
    static const double scale = parse_test_timeout_scale(std::getenv("MAVRIX_TEST_TIMEOUT_SCALE"));
    return scale;
}

std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds timeout) {
    const double scale = test_timeout_scale();
    if (scale == 1.0) return timeout;
    const auto scaled = static_cast<long long>(std::llround(static_cast<double>(timeout.count()) * scale));
    // With a scale of 0.01, 10 s becomes 100 ms, while 5 ms rounds to 0 and is raised to 1.
    return std::chrono::milliseconds(scaled < 1 ? 1 : scaled);
}

}  // namespace mavrix
