#pragma once
// Text helpers shared by the parsers: UTF-8 checks and repair, Unicode White_Space
// trimming, line and field splitting.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavrix {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as text: its bytes decoded as UTF-8, invalid sequences replaced.
std::string path_to_text(const std::filesystem::path& path);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes Unicode White_Space at both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

// Pieces between line feeds, each without a trailing carriage return; a final piece
// without a line feed counts, an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Fields separated by runs of Unicode White_Space (leading and trailing runs ignored).
std::vector<std::string_view> split_fields(std::string_view text);

// The system's description of an error number, as shown to the user.
std::string os_error_text(int error_number);

// Splits at every occurrence of the separator (empty pieces kept).
std::vector<std::string_view> split_on(std::string_view text, char separator);

}  // namespace mavrix
