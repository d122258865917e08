#pragma once
// What may be handed to ffmpeg or ffprobe as an input file.
#include <string>

#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kInvalidInputText = "File di input non valido";

// Refuses, with kInvalidInputText, a path that names something other than a regular file
// (a folder, a pipe, a device): a tool would wait on it or read it without end. A path that
// names nothing passes; the tool then says what is missing.
Result<void> refuse_strange_input(const std::string& path);

}  // namespace mavrix
