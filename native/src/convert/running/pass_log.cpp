/*
 * Names, recognises and removes the statistics files of two-pass encoding. A job's base path is a
 * timestamped name in the private temporary folder; creating it only composes the path, and the
 * files appear when an encoder writes them. Removal scans the folder, since encoders add their own
 * suffixes to the base.
 */
#include "convert/running/pass_log.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tools/private_dir.hpp"

namespace fs = std::filesystem;

namespace mavrix {

std::string pass_log_name() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock before 1970 gives 0 rather than a minus sign, which is_pass_log_name would refuse.
    return "vexo_passlog_" + std::to_string(ns < 0 ? 0 : ns);
}

bool is_pass_log_name(std::string_view name) {
    constexpr std::string_view kPrefix = "vexo_passlog_";
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
    const auto digits = name.substr(kPrefix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> create_pass_log() {
    auto dir = private_temp_dir();
    if (!dir) return fail(dir.error());
    return (*dir / pass_log_name()).string();
}

void remove_pass_log_files(const std::string& pass_log) {
    fs::path base(pass_log);
    std::string stem = base.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(base.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The character after the stem must be a separator, so removing "vexo_passlog_12" takes
        // "vexo_passlog_12-0.log" but leaves "vexo_passlog_123-0.log", which belongs to another
        // base.
        bool ours = name == stem || (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
                                     (name[stem.size()] == '-' || name[stem.size()] == '.'));
        std::error_code ignore;
        if (ours) fs::remove(it->path(), ignore);
    }
}

}  // namespace mavrix
