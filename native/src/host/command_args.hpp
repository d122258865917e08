#pragma once
// Decoding of command arguments, and the shell's argument failure text.
#include <string>
#include <string_view>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

// The JSON type of a value, as named in failure texts.
std::string json_type_name(const Json& value);

// "argomento "KEY" non valido per il comando COMMAND: PROBLEM"
std::string argument_failure_text(std::string_view command, std::string_view key, std::string_view problem);

// The problem text for a value of the wrong JSON type.
std::string wrong_type_problem(std::string_view expected, const Json& got);

// The value under key, or the argument failure naming a missing key. A non-object
// argument value counts as an empty object.
Result<const Json*> arg_value(const Json& args, std::string_view command, std::string_view key);

// A JSON text, taken as is.
Result<std::string> arg_text(const Json& args, std::string_view command, std::string_view key);

// Any JSON number, read as a 64-bit float.
Result<double> arg_number(const Json& args, std::string_view command, std::string_view key);

}  // namespace mavrix
