/*
 * Checks an input path with stat, so a link is judged by its target.
 */
#include "tools/input_file.hpp"

#include <sys/stat.h>

namespace mavrix {

Result<void> refuse_strange_input(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(kInvalidInputText);
    return {};
}

}  // namespace mavrix
