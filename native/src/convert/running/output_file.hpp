#pragma once
// The conversion's output appears only when the conversion succeeds: the last pass writes
// a hidden temporary file beside the chosen one, which is renamed over it in one step.
// A failed, cancelled or interrupted job leaves the chosen name as it was.
#include <filesystem>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix {

// Where the finished file goes: the chosen path, or the file it links to when it is a
// link to an existing file (the link keeps pointing at the new content, as when ffmpeg
// wrote through it).
std::filesystem::path final_output_path(const std::string& output_path);

// ".{stem}.mavrix-{tag}{extension}" in the final file's folder: hidden, and ending in the
// same extension, so ffmpeg picks the same muxer. A long stem is shortened to fit a name.
std::filesystem::path output_temp_path(const std::filesystem::path& final_path, std::string_view tag);

// True for a name output_temp_path gives (".{stem}.mavrix-{8 letters or digits}{extension}").
bool is_output_temp_name(std::string_view name);

// Creates a new temporary file for the final path exclusively (an existing entry, a
// planted link included, is never opened), with the permission bits of the file it will
// replace when there is one.
Result<std::filesystem::path> create_output_temp(const std::filesystem::path& final_path);

// Renames the finished temporary file over the final path; on failure the temporary file
// is removed and the final path is untouched.
Result<void> commit_output_temp(const std::filesystem::path& temp_path, const std::filesystem::path& final_path);

}  // namespace mavrix
