#pragma once
// One output, one item: whether two output paths name the same file, by the rule of the
// pre-flight (same device and inode when both exist, else the same resolved path), asked of
// many items at once. Folders are resolved once per check, so a check of a long queue costs
// string comparisons, plus one stat per item only when the output exists already.
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace mavrix {

class SameFileCheck {
public:
    explicit SameFileCheck(const std::string& path);
    // True when the other path names the file this check was made for.
    bool same_as(const std::string& other);

private:
    std::string resolved(const std::string& path);

    std::map<std::string, std::string> folders_;  // folder as written -> resolved
    bool exists_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string resolved_;
};

}  // namespace mavrix
