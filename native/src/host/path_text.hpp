#pragma once
// File names are bytes, JSON texts are UTF-8. A path travels through every JSON text (commands,
// events, queue.json, mavrix-cli) in one escaped form: its valid UTF-8 as it is, and each byte
// that is not part of valid UTF-8 as U+0000 followed by two lowercase hex digits ("\u0000ff" in
// JSON for the byte 0xFF). No path holds a zero byte, so the form is unambiguous, and a path
// that is valid UTF-8 is its own text: old files and plain names read as they always did.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kPathHasZeroText = "il percorso contiene un carattere nullo";

// The escaped text of a path's bytes.
std::string path_to_json_text(std::string_view bytes);

// The bytes an escaped text stands for: the one place where the form is decoded. A zero that
// is not an escape, or an escape of the byte 0, is refused (a path cannot hold it).
Result<std::string> path_from_json_text(std::string_view text);

// Raw bytes in a JSON source that are not UTF-8 (a path typed in a terminal) become the escape,
// so the JSON reads, and the path inside its string keeps its bytes.
std::string escape_invalid_utf8_in_json(std::string_view source);

}  // namespace mavrix
