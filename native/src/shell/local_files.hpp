#pragma once
// Local files for the page: the input video and the snapshot images. WebKitGTK's media
// player loads only http(s) and blob addresses, so the shell serves these files from a
// loopback HTTP server; every address carries the server's secret token, and only files
// the user chose (open dialog, drop, command line) and the snapshot images of the private
// folder are served. Every other path is refused.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mavrix::shell {

// A fresh secret for the server's addresses: 32 random bytes as 64 hex digits.
std::string new_access_token();

// The address of a file under a server prefix ("http://127.0.0.1:PORT/TOKEN/"): the whole
// path percent-encoded (slashes too), so every path survives the round trip. The page's
// shell.fileUrl builds the same address.
std::string local_file_url(std::string_view prefix, std::string_view path);

// The absolute path that a request path ("/TOKEN/<encoded path>", still percent-encoded)
// names; nothing when the token differs, the path is relative or an escape is bad or NUL.
std::optional<std::string> path_from_request(std::string_view request_path, std::string_view token);

// Which file a path named when it was granted.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct AllowedFile {
    std::filesystem::path path;              // resolved (links followed): serve this one
    std::optional<FileIdentity> identity;    // as granted; none for a snapshot image
};

class LocalFileGrants {
public:
    // Records a path the user chose, with the file it names now. Returns false when it does
    // not name an existing regular file.
    bool grant(const std::string& path);

    // A granted file, or a snapshot image ("vexo_trim_….jpg" directly inside the private
    // folder); nothing for any other path. Whoever opens it checks that it is still a
    // regular file, and still the granted one.
    std::optional<AllowedFile> allowed_file(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, FileIdentity> granted_;  // canonical path -> identity
};

}  // namespace mavrix::shell
