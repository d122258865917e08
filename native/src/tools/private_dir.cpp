#include "tools/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/text.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {

fs::path private_temp_dir_path() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    return base / ("mavrix-" + std::to_string(::geteuid()));
}

Result<fs::path> private_temp_dir() {
    fs::path dir = private_temp_dir_path();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("Impossibile creare la cartella temporanea privata " + path_to_text(dir) + ": " +
                    os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail("Impossibile usare la cartella temporanea privata " + path_to_text(dir) + ": " +
                    os_error_text(errno));
    // Judged by who may reach it: a setgid bit inherited from a shared temporary folder
    // (mode 2777 there gives 2700 here) opens nothing to group or others.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail("Cartella temporanea privata non sicura: " + path_to_text(dir) +
                    " deve essere una cartella (non un collegamento) dell'utente con permessi 0700");
    return dir;
}

}  // namespace mavrix
