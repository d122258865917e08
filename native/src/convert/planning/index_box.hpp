#pragma once
// The index ("moov" box) of an MP4 or MOV rewritten for its new place in the file: every chunk
// offset follows the media data it points at (32-bit tables widened to 64 bits when an offset
// no longer fits), and HEVC is marked "hvc1" on request. Pure functions over bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/result.hpp"

namespace mavrix {

// Where the index goes: the bytes from insert_at up to the index's old place move down by the
// new index's size; those after its old place move by the difference of the sizes.
struct IndexPlace {
    std::uint64_t insert_at;
    std::uint64_t old_start;
    std::uint64_t old_size;
};

// The offset in the rewritten file of the byte at `offset` of the old one, for an index of
// new_size bytes; nothing for a byte inside the old index or past 64 bits.
std::optional<std::uint64_t> moved_offset(const IndexPlace& place, std::uint64_t new_size, std::uint64_t offset);

// The index box (header included) rewritten for its new place; with hvc1_tag, HEVC sample
// entries "hev1" become "hvc1".
Result<std::vector<std::uint8_t>> rewrite_index_box(std::span<const std::uint8_t> moov, const IndexPlace& place,
                                                     bool hvc1_tag);

// True when the index describes a fragmented file (it has an "mvex" child).
bool index_is_fragmented(std::span<const std::uint8_t> moov);

}  // namespace mavrix
