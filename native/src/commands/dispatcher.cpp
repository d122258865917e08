/*
 * Joins the route tables of the subsystems into one list and runs the handler whose name matches
 * exactly. The list and the names taken from it are built on first use and only read afterwards.
 * The lanes are a separate, smaller list that is not checked against the routes.
 */
#include "commands/dispatcher.hpp"

#include "commands/routes.hpp"

namespace mavrix {

namespace {

const Routes& routes() {
    static const Routes table = [] {
        Routes all;
        // This order is also that of command_names, and if two pieces held the same name, dispatch
        // would run the earlier one.
        for (auto piece : {conversion_routes(), queue_routes(), settings_routes()})
            all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }();
    return table;
}

}  // namespace

const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, handler] : routes()) n.push_back(name);
        return n;
    }();
    return names;
}

CommandLane command_lane(std::string_view command) {
    static constexpr std::pair<std::string_view, CommandLane> kLanes[] = {
        {"cancel_conversion", CommandLane::Beside},
        {"queue_stop", CommandLane::Beside},
        {"hardware_methods", CommandLane::Background},
    };
    // A name not listed, even an unknown one, gets Line.
    for (const auto& [name, lane] : kLanes)
        if (name == command) return lane;
    return CommandLane::Line;
}

CommandOutcome dispatch(const AppPtr& app, std::string_view command, const Json& args) {
    for (const auto& [name, handler] : routes())
        if (name == command) return handler(app, args);
    return CommandOutcome::not_handled();
}

}  // namespace mavrix
