#pragma once
// MP4 and MOV start playing at once when their index (the "moov" box) comes before the media
// data. The muxer writes it last; the finished file is then written once more, in this process,
// with the index first (and HEVC tagged "hvc1"). The pass commands stay as they are.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "convert/planning/index_box.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kIndexFirstNote = "Indice spostato all'inizio del file: la riproduzione parte subito";

// The containers whose index is moved.
bool wants_index_first(std::string_view container);

// What moving a file's index takes: the rewritten index and where it goes.
struct IndexMove {
    IndexPlace place;
    std::vector<std::uint8_t> index;
    std::uint64_t file_size = 0;
};

// The move a finished file needs; nothing when it has none to make (its index is first
// already and no tag is asked, it is fragmented, it has no index or no media data, or it is
// not an ISO file at all).
Result<std::optional<IndexMove>> plan_index_move(const std::filesystem::path& finished, bool hvc1_tag);

// Writes `finished` into `target` (an existing empty file) with the index moved. Between blocks
// go_on says whether to continue; its failure stops the copy and is returned.
Result<void> write_index_first(const IndexMove& move, const std::filesystem::path& finished,
                               const std::filesystem::path& target, const std::function<Result<void>()>& go_on);

}  // namespace mavrix
