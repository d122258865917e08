/*
 * Converts track lists and optional flags from JSON, and track lists back to it, with null
 * standing for an empty optional so that it stays distinct from an empty array both ways.
 */
#include "convert/planning/track_choice.hpp"

#include <cmath>
#include <string>

#include "host/command_args.hpp"

namespace mavrix {

namespace {

std::string member_problem(std::string_view member, std::string_view problem) {
    return "campo \"" + std::string(member) + "\": " + std::string(problem);
}

}  // namespace

// One bad element refuses the whole list; order and duplicates are kept, and no index is checked
// against a file's tracks here.
Result<std::optional<std::vector<std::uint64_t>>> decode_track_list(std::string_view member, const Json& value) {
    using List = std::optional<std::vector<std::uint64_t>>;
    if (value.is_null()) return List();
    if (!value.is_array()) return fail(member_problem(member, wrong_type_problem("lista di indici o null", value)));
    std::vector<std::uint64_t> out;
    for (const Json& v : value) {
        if (v.is_number_unsigned()) {
            out.push_back(v.get<std::uint64_t>());
        } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
            // Reached by non-negative values stored as signed, which the unsigned test above does
            // not match.
            out.push_back(static_cast<std::uint64_t>(v.get<std::int64_t>()));
        } else if (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() < 9007199254740992.0 &&
                   std::trunc(v.get<double>()) == v.get<double>()) {
            // Below 2^53 a whole double is exact and the cast cannot overflow: 3.0 gives 3, while
            // 3.5 is refused.
            out.push_back(static_cast<std::uint64_t>(v.get<double>()));
        } else {
            return fail(member_problem(member, "atteso un indice di traccia (intero da 0 in su), ricevuto " +
                                                   (v.is_number() ? v.dump() : json_type_name(v))));
        }
    }
    return List(std::move(out));
}

Result<std::optional<bool>> decode_optional_flag(std::string_view member, const Json& value) {
    if (value.is_null()) return std::optional<bool>();
    // No coercion: 0, 1 or "true" is refused.
    if (!value.is_boolean()) return fail(member_problem(member, wrong_type_problem("vero/falso o null", value)));
    return std::optional<bool>(value.get<bool>());
}

Json track_list_json(const std::optional<std::vector<std::uint64_t>>& tracks) {
    if (!tracks) return nullptr;
    // Starting from an explicit array makes an empty list come out as [], not null.
    Json list = Json::array();
    for (auto i : *tracks) list.push_back(i);
    return list;
}

}  // namespace mavrix
