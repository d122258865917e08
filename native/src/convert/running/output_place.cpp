/*
 * Answers whether an output name is already taken and shows its folder through the application
 * handle. Neither call changes the file system.
 */
#include "convert/running/output_place.hpp"

#include <filesystem>
#include <system_error>

#include "convert/running/output_checks.hpp"
#include "host/text.hpp"

namespace fs = std::filesystem;

namespace mavrix {

bool output_exists(const std::string& output_path) {
    if (output_path.empty()) return false;
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling one still counts as existing.
    return fs::exists(fs::symlink_status(output_path, ec));
}

Result<void> open_output_folder(AppHandle& app, const std::string& output_path) {
    const fs::path folder = resolved_path(output_path).parent_path();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return fail(kFolderMissingPrefix + path_to_text(folder));
    return app.open_folder(folder);
}

}  // namespace mavrix
