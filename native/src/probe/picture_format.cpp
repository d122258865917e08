/*
 * Works out a picture's bit depth, chroma, range, dynamic range and interlacing from names alone.
 * A pixel format is tried as packed RGB, then as grey, then against a table of prefixes, where the
 * rest of the name has to be a depth, an endianness, both or nothing. The transfer and the field
 * order are compared with fixed names. The functions share no changing state, so they can be
 * called in any order.
 */
#include "probe/picture_format.hpp"

#include <array>

namespace mavrix {

namespace {

struct LayoutPrefix {
    std::string_view prefix;  // the name up to its depth and endianness suffix
    std::string_view chroma;
    bool full_range;
    std::uint32_t depth;      // when the name carries none
};

// Longest prefixes first: "yuv420p" must not claim "yuva420p" and the like.
constexpr std::array<LayoutPrefix, 22> kPixelLayouts{{
    {"yuvj420p", "4:2:0", true, 8},  {"yuvj422p", "4:2:2", true, 8},  {"yuvj444p", "4:4:4", true, 8},
    {"yuva420p", "4:2:0", false, 8}, {"yuva422p", "4:2:2", false, 8}, {"yuva444p", "4:4:4", false, 8},
    {"yuv420p", "4:2:0", false, 8},  {"yuv422p", "4:2:2", false, 8},  {"yuv444p", "4:4:4", false, 8},
    {"yuv440p", "4:4:0", false, 8},  {"yuv411p", "4:1:1", false, 8},  {"nv12", "4:2:0", false, 8},
    {"nv21", "4:2:0", false, 8},     {"nv16", "4:2:2", false, 8},     {"nv24", "4:4:4", false, 8},
    {"p010", "4:2:0", false, 10},    {"p016", "4:2:0", false, 16},    {"p210", "4:2:2", false, 10},
    {"p410", "4:4:4", false, 10},    {"yuyv422", "4:2:2", false, 8},  {"uyvy422", "4:2:2", false, 8},
    {"gbrp", "4:4:4", false, 8},
}};

// "10le", "12be", "" -> the depth; nothing for a suffix that is not one.
std::optional<std::uint32_t> depth_suffix(std::string_view rest, std::uint32_t plain) {
    // Without digits the depth is the layout's own: 8 for "yuv420p", 10 for "p010le".
    if (rest.empty() || rest == "le" || rest == "be") return plain;
    std::uint32_t depth = 0;
    std::size_t i = 0;
    // At most two digits are taken: "10le" gives 1, then 10, and leaves "le". In "100" the third
    // digit stays behind, so the suffix is refused.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 2; ++i) depth = depth * 10 + (rest[i] - '0');
    if (i == 0) return std::nullopt;
    rest.remove_prefix(i);
    if (!(rest.empty() || rest == "le" || rest == "be") || depth == 0) return std::nullopt;
    return depth;
}

}  // namespace

std::optional<PixelLayout> pixel_layout(std::string_view pix_fmt) {
    if (pix_fmt.starts_with("rgb") || pix_fmt.starts_with("bgr")) {
        // Packed RGB: full chroma; "rgb48le" and the like have 16 bits a component.
        bool deep = pix_fmt.find("48") != std::string_view::npos || pix_fmt.find("64") != std::string_view::npos;
        return PixelLayout{deep ? 16u : 8u, "4:4:4", true};
    }
    if (pix_fmt.starts_with("gray")) {
        auto depth = depth_suffix(pix_fmt.substr(4), 8);
        if (!depth) return std::nullopt;
        return PixelLayout{*depth, "", false};
    }
    for (const auto& row : kPixelLayouts) {
        if (!pix_fmt.starts_with(row.prefix)) continue;
        auto depth = depth_suffix(pix_fmt.substr(row.prefix.size()), row.depth);
        // The first prefix that matches decides: a suffix that is no depth ends the search, and
        // later rows are not tried.
        if (!depth) return std::nullopt;
        // gbrp is planar RGB, so it counts as full range like the packed forms above, although its
        // row says false.
        return PixelLayout{*depth, std::string(row.chroma), row.full_range || row.prefix == "gbrp"};
    }
    return std::nullopt;
}

std::string dynamic_range_of(const std::optional<std::string>& color_transfer, bool dolby_vision) {
    // Tested first, since a Dolby Vision stream may also name smpte2084 as its transfer.
    if (dolby_vision) return "dolby_vision";
    // An absent transfer equals neither name and so ends as "sdr".
    if (color_transfer == "arib-std-b67") return "hlg";
    if (color_transfer == "smpte2084") return "pq";
    return "sdr";
}

std::optional<bool> interlaced_by_field_order(const std::optional<std::string>& field_order) {
    if (!field_order) return std::nullopt;
    if (*field_order == "progressive") return false;
    if (*field_order == "tt" || *field_order == "bb" || *field_order == "tb" || *field_order == "bt") return true;
    return std::nullopt;
}

}  // namespace mavrix
