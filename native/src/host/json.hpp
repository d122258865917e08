#pragma once
#include <nlohmann/json.hpp>

namespace mavrix {
// Objects keep their members in insertion order: answers and payloads have a fixed member order.
using Json = nlohmann::ordered_json;
}
