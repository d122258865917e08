/*
 * Waits for an exclusive flock on a sidecar file by polling, for a bounded time, and ties the open
 * descriptor to an object whose destructor closes it.
 */
#include "host/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "host/test_timeouts.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"

namespace fs = std::filesystem;

namespace mavrix {

// Appends to the whole name instead of replacing the extension: "queue.json" gives
// "queue.json.lock".
fs::path lock_file_of(const fs::path& file) { return fs::path(file).concat(".lock"); }

Result<FileLock> FileLock::acquire(const fs::path& file) {
    const fs::path path = lock_file_of(file);
    auto refused = [&](int error) {
        return fail("Impossibile bloccare " + path_to_text(file) + ": " + os_error_text(error));
    };
    if (auto made = make_user_folders(path.parent_path()); !made) return fail(made.error());
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and keep the
    // flock after this process closed its own.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return refused(errno);
    // Holders keep it for a read and a write; a holder that stopped (a debugger, SIGSTOP) must
    // not hang this process for ever.
    const auto deadline = std::chrono::steady_clock::now() + scaled_timeout(kFileLockWait);
    // Doubles after each refusal: 200 µs, 400 µs and so on to 6.4 ms, then stays at 10 ms.
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        // The deadline is looked at only after a refused attempt, so even the shortest timeout
        // gets one try.
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            if (error == EWOULDBLOCK)
                return fail("Impossibile bloccare " + path_to_text(file) + ": un altro processo lo tiene occupato");
            return refused(error);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace mavrix
