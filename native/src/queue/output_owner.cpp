#include "queue/output_owner.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "convert/output_checks.hpp"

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
    const fs::path p(path);
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return resolved_path(p).string();
    const std::string folder = p.parent_path().string();
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        // The folder's own resolution, the same as resolved_path gives for any name inside it.
        it = folders_.emplace(folder, resolved_path(p.parent_path().empty() ? fs::path(".") / "x" : p.parent_path() / "x")
                                          .parent_path()
                                          .string())
                 .first;
    }
    return (fs::path(it->second) / name).string();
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
