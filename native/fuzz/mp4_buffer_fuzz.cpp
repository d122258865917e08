// The MP4 reader's buffer paths: the candidate search in both directions (checked
// against a plain byte-by-byte reading of the rules) and the moov walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "probe/mp4_duration.hpp"

namespace {

// Big-endian read: each step shifts the value up a byte, so 00 00 01 00 over 4 bytes gives 256.
// The caller must make sure that many bytes are readable; beyond 8, the first ones would be
// shifted out.
std::uint64_t be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Gathers each "moov" offset first and then walks the list from either end, so both directions
// share one set of size rules. The first entry with an acceptable size wins.
std::optional<mavrix::Mp4Candidate> reference_find(const std::uint8_t* buf, std::size_t n, bool from_end) {
    if (n < 8) return std::nullopt;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i + 4 <= n; ++i)
        if (std::memcmp(buf + i, "moov", 4) == 0) offsets.push_back(i);
    if (from_end) std::reverse(offsets.begin(), offsets.end());
    for (std::size_t i : offsets) {
        if (i < 4) continue;
        std::uint64_t size = be(buf + i - 4, 4);
        if (size == 0) continue;
        if (size == 1) {
            // A 64-bit size cut off by the buffer's end stops the whole search, whereas a size
            // that is merely too small moves on to the next offset.
            if (i + 12 > n) return std::nullopt;
            std::uint64_t large = be(buf + i + 4, 8);
            if (large >= 16) return mavrix::Mp4Candidate{i - 4, large};
            continue;
        }
        if (size >= 8) return mavrix::Mp4Candidate{i - 4, size};
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mavrix;
    for (bool from_end : {false, true}) {
        auto c = mp4_find_moov_in_buf(data, size, from_end);
        auto want = reference_find(data, size, from_end);
        if (c.has_value() != want.has_value()) std::abort();
        if (!c) continue;
        if (c->start != want->start || c->size != want->size) std::abort();
        // Compared before the cast, so the walk gets only boxes that lie wholly inside the input.
        if (c->size <= size - c->start) (void)mp4_duration_from_moov(data + c->start, static_cast<std::size_t>(c->size));
    }
    if (auto d = mp4_duration_from_moov(data, size)) {
        if (!(*d > 0)) std::abort();  // a duration is only answered when a non-zero one was found
    }
    return 0;
}
