#include "queue/output_owner.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "convert/running/output_checks.hpp"

namespace fs = std::filesystem;

namespace mavrix {

SameFileCheck::SameFileCheck(const std::string& path) {
    struct stat st {};
    exists_ = ::stat(path.c_str(), &st) == 0;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    resolved_ = resolved(path);
}

std::string SameFileCheck::resolved(const std::string& path) {
    // Plain string work: this runs once per item of the queue.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return resolved_path(path).string();
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);  // with its '/'
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        // The folder's own resolution: the same as resolved_path gives for any name inside it.
        it = folders_.emplace(folder, resolved_path(fs::path(folder + "x")).parent_path().string()).first;
    }
    std::string out = it->second;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool SameFileCheck::same_as(const std::string& other) {
    if (exists_) {
        // Both must exist to be the same file; a missing one is another name.
        struct stat st {};
        return ::stat(other.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    }
    // A missing file and a path that resolves to the same entry: that entry is missing too.
    return resolved(other) == resolved_;
}

}  // namespace mavrix
