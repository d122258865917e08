#pragma once
// Where an output goes, as the page asks before and after a conversion: whether the chosen
// name already holds a file (the window asks before replacing it), and its folder shown in the
// desktop's file manager ("Apri cartella").
#include <string>

#include "host/app_handle.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kFolderMissingPrefix = "Cartella non trovata: ";

// Whether something exists under the path (a link counts, even a dangling one: writing there
// would replace it too).
bool output_exists(const std::string& output_path);

// Opens the folder that holds the output. Only a folder that exists is handed to the desktop,
// never the file itself: nothing is run or opened by its content.
Result<void> open_output_folder(AppHandle& app, const std::string& output_path);

}  // namespace mavrix
