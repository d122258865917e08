/*
 * Reads typed values out of a command's JSON arguments and words the failure when one is missing
 * or has the wrong type. The typed readers begin with arg_value and pass its failure on unchanged,
 * then test the type before converting, because a mismatched conversion would throw.
 */
#include "host/command_args.hpp"

namespace mavrix {

std::string json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "booleano";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "numero";
        case Json::value_t::string: return "testo";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "oggetto";
        default: return "valore";
    }
}

std::string argument_failure_text(std::string_view command, std::string_view key, std::string_view problem) {
    return "argomento \"" + std::string(key) + "\" non valido per il comando " + std::string(command) + ": " +
           std::string(problem);
}

std::string wrong_type_problem(std::string_view expected, const Json& got) {
    return "atteso " + std::string(expected) + ", ricevuto " + json_type_name(got);
}

// The pointer refers into args, which must outlive it. A key holding null counts as present, so
// arg_text reports "atteso testo, ricevuto null" rather than a missing key.
Result<const Json*> arg_value(const Json& args, std::string_view command, std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(std::string(key));
        if (it != args.end()) return &*it;
    }
    return fail(argument_failure_text(command, key, "chiave obbligatoria mancante"));
}

Result<std::string> arg_text(const Json& args, std::string_view command, std::string_view key) {
    auto v = arg_value(args, command, key);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(argument_failure_text(command, key, wrong_type_problem("testo", **v)));
    return (*v)->get<std::string>();
}

Result<double> arg_number(const Json& args, std::string_view command, std::string_view key) {
    auto v = arg_value(args, command, key);
    if (!v) return fail(v.error());
    // Integers pass too: 5 is read as 5.0, and one beyond 2^53 may be rounded.
    if (!(*v)->is_number()) return fail(argument_failure_text(command, key, wrong_type_problem("numero", **v)));
    return (*v)->get<double>();
}

}  // namespace mavrix
