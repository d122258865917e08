// ffmpeg's diagnostic output and the number rules it is read with.
#include <glib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "probe/number_rules.hpp"
#include "probe/stderr_streams.hpp"

namespace {

// Feeds arbitrary bytes to the readers of ffmpeg's stderr and aborts when a result breaks a rule
// that must hold for any input. The rules are checked on text repaired to valid UTF-8, while the
// raw bytes go through the same readers with their results ignored. check_number_rules compares
// the number parsers with the standard conversions.
void check_number_rules(std::string_view text) {
    if (auto u = mavrix::parse_unsigned_rule(text)) {
        // The same digits, without the sign and leading zeros.
        std::string_view digits = text.substr(text.front() == '+' ? 1 : 0);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        // +007 and 7 both compare as 7; 000 keeps its last 0.
        if (std::to_string(*u) != digits) std::abort();
    }
    if (auto f = mavrix::parse_float_rule(text)) {
        // g_ascii_strtod needs a terminating null, which a string_view does not promise.
        std::string copy(text);
        double reference = g_ascii_strtod(copy.c_str(), nullptr);
        // NaN is unequal even to itself, so it is compared apart.
        if (std::isnan(*f) != std::isnan(reference)) std::abort();
        if (!std::isnan(*f) && *f != reference) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string text = mavrix::utf8_lossy(raw);
    auto summary = mavrix::ffmpeg_probe_from_stderr(text);
    if (text.find("Duration:") == std::string::npos && (summary.duration_seconds || summary.bitrate_bps)) std::abort();
    // Bit rates come in whole kilobits: 128 kb/s is 128000. UINT64_MAX is the one value let
    // through besides.
    if (summary.bitrate_bps && *summary.bitrate_bps % 1000 != 0 && *summary.bitrate_bps != UINT64_MAX) std::abort();
    (void)mavrix::ffmpeg_probe_from_stderr(raw);  // bytes that were never repaired

    // The stream summary: known only from a summary line, each stream from its own line.
    auto listed = mavrix::ffmpeg_streams_from_stderr(text);
    if (listed.streams.has_value() != listed.chapter_count.has_value()) std::abort();
    if (listed.streams) {
        if (text.find("Input #0,") == std::string::npos && text.find("Stream #0:") == std::string::npos) std::abort();
        if (listed.streams->size() > 0 && text.find("Stream #0:") == std::string::npos) std::abort();
        for (std::size_t i = 0; i < listed.streams->size(); ++i) {
            const auto& s = (*listed.streams)[i];
            for (std::size_t j = 0; j < i; ++j)
                if ((*listed.streams)[j].index == s.index) std::abort();  // each index once
            if (s.rotation && *s.rotation >= 360) std::abort();
            // Written as a negation so that NaN, which fails the comparison, also aborts.
            if (s.frame_rate && !(*s.frame_rate > 0 && std::isfinite(*s.frame_rate))) std::abort();
            if (s.width && *s.width == 0) std::abort();
            if (s.codec && (s.codec->empty() || s.codec->find_first_of(" (\n") != std::string::npos)) std::abort();
            (void)mavrix::to_json(s).dump();
        }
    }
    (void)mavrix::ffmpeg_streams_from_stderr(raw);
    // The number parsers get the raw bytes, and only from inputs of at most 64.
    if (size <= 64) check_number_rules(raw);
    return 0;
}
