#pragma once
// Routes a named command with its JSON arguments to its body: one answer, a failure
// text, or "not handled" for an unknown name. Shell, CLI and tests all go through it.
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "host/json.hpp"

namespace mavrix {

struct CommandOutcome {
    enum class Kind { Value, Failure, NotHandled };
    Kind kind = Kind::NotHandled;
    Json value;           // Kind::Value
    std::string failure;  // Kind::Failure

    static CommandOutcome answer(Json v) { return {Kind::Value, std::move(v), {}}; }
    static CommandOutcome failed(std::string text) { return {Kind::Failure, nullptr, std::move(text)}; }
    static CommandOutcome not_handled() { return {}; }
};

// Runs the command to completion on the calling thread.
CommandOutcome dispatch(const AppPtr& app, std::string_view command, const Json& args);

// Where a shell that runs commands one at a time on a line of their own runs each command:
// - Line: on that line, in call order;
// - Beside: commands that only mark state and never run a tool or wait for one (a cancel,
//   "Ferma dopo questo"), so that they never wait behind a slow command;
// - Background: a slow question that nothing on the line needs (the hardware methods'
//   one-frame tests), so that the line never waits behind it.
enum class CommandLane { Line, Beside, Background };
CommandLane command_lane(std::string_view command);

// The names the dispatcher routes, byte for byte.
const std::vector<std::string>& command_names();

}  // namespace mavrix
