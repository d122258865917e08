#pragma once
// The per-user private folder under the system temporary directory, where snapshot
// images and two-pass statistics live: fixed names in a shared /tmp invite link attacks.
#include <filesystem>
#include <string>

#include "host/result.hpp"

namespace mavrix {

// The folder's path for this user (not created).
std::filesystem::path private_temp_dir_path();

// Creates the folder with mode 0700 when missing. An existing entry is used only when
// it is a real folder (not a link) owned by this user with no access for group and others.
Result<std::filesystem::path> private_temp_dir();

}  // namespace mavrix
