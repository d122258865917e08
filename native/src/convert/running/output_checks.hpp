#pragma once
// Pre-flight checks of the two paths of a request, made before any tool runs: the output
// must not be the input (ffmpeg would truncate the file it is reading), must be able to
// become a regular file, and the input, when it exists, must be one.
#include <filesystem>
#include <string>

#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kSameFileText = "Il file di output coincide con il file di input";
inline constexpr const char* kInvalidOutputPrefix = "Percorso di output non valido: ";
inline constexpr const char* kInvalidInputFileText = "File di input non valido";

// The path with its folder resolved through links and ".", ".." and "//" collapsed; the
// last component is kept as written (it may not exist). Relative paths count from the
// current folder.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Same device and inode when both exist; otherwise the same resolved path.
bool names_same_file(const std::string& a, const std::string& b);

// The same-file refusal, then the output's kind (a folder, a device, a pipe, or a name
// that can only be a folder), then the input's kind (existing but not a regular file).
// A missing input is left to ffmpeg.
Result<void> check_request_paths(const std::string& input_path, const std::string& output_path);

}  // namespace mavrix
