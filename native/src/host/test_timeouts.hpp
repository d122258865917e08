#pragma once
// The one test-only switch: MAVRIX_TEST_TIMEOUT_SCALE, a decimal number above 0 and at most
// 1, read once when a timeout is first needed, shrinks every deadline the product waits on
// (the tools' deadline, the file server's timeouts) by that factor, so that the test suites
// prove each of them in about a second. The product itself never sets it; any other value,
// or none, leaves every timeout as it is.
#include <chrono>

namespace mavrix {

// The factor a value of the variable asks for: 1 for none, or for anything but a decimal
// number above 0 and at most 1.
double parse_test_timeout_scale(const char* text);

// The factor the variable asked for when first read, or 1.
double test_timeout_scale();

// The timeout as the product waits for it: scaled by test_timeout_scale(), never below 1 ms.
std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds timeout);

}  // namespace mavrix
