/*
 * Supplies the behaviour a host inherits when it overrides nothing, and locates the program's
 * folders through /proc, the resource folder being worked out from the executable's.
 */
#include "host/app_handle.hpp"

#include <system_error>

namespace mavrix {

std::optional<std::filesystem::path> AppHandle::resource_dir() const { return installed_resource_dir(); }

std::optional<std::filesystem::path> AppHandle::executable_dir() const { return running_executable_dir(); }

void* AppHandle::find_service(const std::type_info&) { return nullptr; }

Result<void> AppHandle::open_folder(const std::filesystem::path&) { return fail(kNoDesktopText); }

void AppHandle::notify(const std::string&, const std::string&) {}

// Goes through the virtual notify, so a host that overrides only that one still receives tagged
// notices, without their tags.
void AppHandle::notify_tagged(const std::string& title, const std::string& body, const EventTags&) {
    notify(title, body);
}

std::optional<std::filesystem::path> running_executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::optional<std::filesystem::path> installed_resource_dir() {
    auto exe_dir = running_executable_dir();
    if (!exe_dir) return std::nullopt;
    std::error_code ec;
    // The weak form also accepts a path that does not exist, hence the directory test after it.
    auto dir = std::filesystem::weakly_canonical(*exe_dir / ".." / MAVRIX_RESOURCE_SUBDIR, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace mavrix
