#pragma once
// MP4 and MOV start playing at once when their index (the "moov" box) comes before the media
// data: the finished file is copied once more, stream for stream, with the index moved to the
// front (and HEVC tagged "hvc1"). The pass commands stay as they are.
#include <string>
#include <string_view>

#include "tools/process.hpp"

namespace mavrix {

inline constexpr const char* kIndexFirstNote = "Indice spostato all'inizio del file: la riproduzione parte subito";

// The containers whose index is moved.
bool wants_index_first(std::string_view container);

// ffmpeg's stream copy of the finished file with its index first.
ProcessCommand index_first_command(const std::string& ffmpeg_path, const std::string& finished,
                                   const std::string& target, bool hvc1_tag);

}  // namespace mavrix
