// The MP4 reader's whole-file path. The first two input bytes choose the window and the
// moov limit (small, so the head window, the tail window and the separate moov read all
// happen with small files); the rest is the file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "probe/mp4_duration.hpp"

namespace {

// An unlinked scratch file, reached through /proc so that nothing is left behind.
// Memory-backed when possible: truncating on a disk with discard costs milliseconds.
int scratch_fd() {
    static const int fd = [] {
        std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/mavrix-mp4-fuzz-XXXXXX" : "/tmp/mavrix-mp4-fuzz-XXXXXX";
        int made = ::mkstemp(tmpl.data());
        if (made < 0) std::abort();
        ::unlink(tmpl.c_str());
        return made;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t window = 8 + std::uint64_t{data[0]} * 4;   // 8 to 1028 bytes
    const std::uint64_t max_moov = 8 + std::uint64_t{data[1]} * 8;  // 8 to 2048 bytes
    int fd = scratch_fd();
    if (::ftruncate(fd, 0) != 0) std::abort();
    if (::pwrite(fd, data + 2, size - 2, 0) != static_cast<ssize_t>(size - 2)) std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto limited = mavrix::mp4_duration_seconds_with_limits(path, window, max_moov);
    if (limited && !(*limited > 0)) std::abort();
    // With the real limits a file this small is one window: the answer cannot be worse.
    auto full = mavrix::mp4_duration_seconds(path);
    if (full && !(*full > 0)) std::abort();
    return 0;
}
