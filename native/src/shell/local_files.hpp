#pragma once
// Local files for the page: the input video and the snapshot images. WebKitGTK's media
// player loads only http(s) and blob addresses, so the shell serves these files from a
// loopback HTTP server; every address carries the server's secret token, and only files
// the user chose (open dialog, drop) and files inside the private snapshot folder are
// served. Every other path is refused.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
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

class LocalFileGrants {
public:
    // Records a path the user chose. Returns false when it does not name an existing file.
    bool grant(const std::string& path);

    // The resolved path (links followed) when it is a granted file or a file inside the
    // private snapshot folder; nothing for any other path. Serve the resolved path.
    std::optional<std::filesystem::path> allowed_file(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> granted_;  // canonical
};

}  // namespace mavrix::shell
