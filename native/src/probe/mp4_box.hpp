#pragma once
// The ISO box basics shared by the MP4 readers: big-endian fields and box headers with their
// 32- or 64-bit sizes.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace mavrix::mp4 {

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void put_be64(std::uint8_t* p, std::uint64_t v) {
    put_be32(p, static_cast<std::uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<std::uint32_t>(v));
}

inline bool type_is(const std::uint8_t* p, std::string_view four) { return std::memcmp(p, four.data(), 4) == 0; }

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

struct BoxHeader {
    std::uint64_t size;    // the whole box; 0 when it runs to the end of its parent
    std::uint64_t length;  // 8, or 16 with the 64-bit size
};

// The header at p with `room` bytes available; nothing when they do not hold it or the size
// is smaller than the header.
inline std::optional<BoxHeader> read_box_header(const std::uint8_t* p, std::uint64_t room) {
    if (room < 8) return std::nullopt;
    const std::uint32_t size = be32(p);
    if (size == 0) return BoxHeader{0, 8};
    if (size != 1) return size < 8 ? std::nullopt : std::optional<BoxHeader>(BoxHeader{size, 8});
    if (room < 16) return std::nullopt;
    const std::uint64_t large = be64(p + 8);
    if (large < 16) return std::nullopt;
    return BoxHeader{large, 16};
}

}  // namespace mavrix::mp4
