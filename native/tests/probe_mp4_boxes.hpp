#pragma once
// A tiny ISO box writer for hand-built MP4 fixtures (tests and fuzz seeds).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mavrix::test::mp4 {

inline std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

inline std::string be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }

inline std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

// A box with a 32-bit size.
inline std::string box(std::string_view type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + payload;
}

// A box with size 1 and the 64-bit size.
inline std::string box64(std::string_view type, const std::string& payload) {
    return be32(1) + std::string(type) + be64(16 + payload.size()) + payload;
}

// A box header with whatever size field the test wants (the payload follows as given).
inline std::string raw_box(std::uint32_t size_field, std::string_view type, const std::string& rest) {
    return be32(size_field) + std::string(type) + rest;
}

inline std::string version_flags(std::uint8_t version) { return std::string(1, static_cast<char>(version)) + std::string(3, '\0'); }

// mvhd with the usual trailing fields (rate, volume, matrix, next track id).
inline std::string mvhd(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration) {
    std::string p = version_flags(version);
    if (version == 1)
        p += be64(0) + be64(0) + be32(timescale) + be64(duration);
    else
        p += be32(0) + be32(0) + be32(timescale) + be32(static_cast<std::uint32_t>(duration));
    p += std::string(80, '\0');
    return box("mvhd", p);
}

inline std::string tkhd(std::uint8_t version, std::uint64_t duration) {
    std::string p = version_flags(version);
    if (version == 1)
        p += be64(0) + be64(0) + be32(1) + be32(0) + be64(duration);
    else
        p += be32(0) + be32(0) + be32(1) + be32(0) + be32(static_cast<std::uint32_t>(duration));
    p += std::string(60, '\0');
    return box("tkhd", p);
}

inline std::string mehd(std::uint8_t version, std::uint64_t duration) {
    return box("mehd", version_flags(version) + (version == 1 ? be64(duration) : be32(static_cast<std::uint32_t>(duration))));
}

inline std::string trak(const std::string& children) { return box("trak", children); }
inline std::string mvex(const std::string& children) { return box("mvex", children); }
inline std::string moov(const std::string& children) { return box("moov", children); }

inline std::string ftyp() { return box("ftyp", "isom" + be32(512) + "isomiso2mp41"); }

}  // namespace mavrix::test::mp4
