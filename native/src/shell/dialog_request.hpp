#pragma once
// The options the page passes to shell.dialog.open / shell.dialog.save, read into a plain
// record before any GTK call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // globs, e.g. "*.[mM][pP]4"
};

struct DialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    bool multiple = false;   // open only
    bool directory = false;  // open only
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// Missing members take their defaults; a member of the wrong JSON type is a failure.
Result<DialogRequest> read_dialog_request(DialogRequest::Mode mode, const Json& options);

// A glob matching an extension in any letter case ("mp4" -> "*.[mM][pP]4"; "*" -> "*").
std::string extension_glob(std::string_view extension);

}  // namespace mavrix::shell
