/*
 * Guards a conversion against an output path that cannot be used or that would overwrite its own
 * input. Identity is decided by the system's device and inode numbers when both files exist, and
 * by comparing resolved paths when neither does. The request check runs the same-file test first,
 * so that refusal wins over the ones about file kind.
 */
#include "convert/running/output_checks.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "host/text.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// realpath allocates the buffer with malloc, so it is released with free. Yields nothing when a
// component of the path does not exist.
std::optional<fs::path> real_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

// A name that can only be a folder: empty, ending in "/", or "." or "..".
bool names_a_folder(const std::string& path) {
    if (path.empty() || path.back() == '/') return true;
    const fs::path name = fs::path(path).filename();
    return name == "." || name == "..";
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
    // The folder is resolved by the system, so ".." follows links the way opening the file would.
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        if (auto whole = real_path(path.empty() ? fs::path(".") : path)) return *whole;
    } else {
        fs::path folder = path.parent_path();
        if (auto real = real_path(folder.empty() ? fs::path(".") : folder)) return *real / name;
    }
    // Reached when the folder itself cannot be resolved: ".." is then collapsed by text alone,
    // without following links.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

bool names_same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // With only one of the two present they cannot be one file, so no paths are compared.
    if (a_exists != b_exists) return false;
    return resolved_path(a) == resolved_path(b);
}

Result<void> check_request_paths(const std::string& input_path, const std::string& output_path) {
    if (names_same_file(input_path, output_path)) return fail(kSameFileText);

    struct stat st {};
    const bool output_exists = ::stat(output_path.c_str(), &st) == 0;
    // The name test covers outputs that do not exist yet, such as "videos/", for which stat has
    // nothing to tell.
    if (names_a_folder(output_path) || (output_exists && !S_ISREG(st.st_mode)))
        return fail(kInvalidOutputPrefix + path_to_text(output_path));

    if (::stat(input_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(kInvalidInputFileText);
    return {};
}

}  // namespace mavrix
