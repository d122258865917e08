#pragma once
// mavrix-cli's words to its user: the short usage shown after a mistake, the whole help for
// "help", and each command's own line (its argument with an example).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavrix::cli {

struct CommandHelp {
    std::string_view name;
    // The argument as typed in a shell, with an example ("" when the command takes none).
    std::string_view argument;
    // Members the command cannot do without: when one is missing, its line follows the failure.
    std::vector<std::string_view> required;
    std::string_view what;
};

const std::vector<CommandHelp>& command_help();
const CommandHelp* find_command_help(std::string_view name);

// "Uso: mavrix-cli probe_media '{"inputPath":"video.mp4"}'".
std::string command_usage(const CommandHelp& command);

// A few lines: the form, the commands' names, where the whole help is.
std::string short_usage();

// Everything: every command with its argument and an example, the request's members, the exit
// codes.
std::string full_help();

// The parser's complaint about a JSON argument, with where it stopped ("riga 1, colonna 2: …"),
// or none when the text is JSON.
std::optional<std::string> json_problem(std::string_view text);

}  // namespace mavrix::cli
