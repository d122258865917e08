#include "commands/dispatcher.hpp"

#include "commands/routes.hpp"

namespace mavrix {

namespace {

const Routes& routes() {
    static const Routes table = [] {
        Routes all;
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

bool runs_beside_command_line(std::string_view command) {
    static constexpr std::string_view kBeside[] = {"cancel_conversion", "queue_stop"};
    for (auto name : kBeside)
        if (name == command) return true;
    return false;
}

CommandOutcome dispatch(const AppPtr& app, std::string_view command, const Json& args) {
    for (const auto& [name, handler] : routes())
        if (name == command) return handler(app, args);
    return CommandOutcome::not_handled();
}

}  // namespace mavrix
