// ffmpeg's pipes: bytes split into lines (standard error becomes log events, standard
// output the "-progress" records). The first input byte picks the chunk size, so line
// ends also fall across reads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert/running/progress_reader.hpp"
#include "host/events.hpp"
#include "host/json.hpp"
#include "host/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    mavrix::LineSplitter splitter;
    mavrix::ProgressReader progress(std::nullopt, 50.0, 0.5);
    mavrix::ProgressReader timed(10.0, 0.0, 1.0);
    std::size_t lines = 0;
    auto on_line = [&](std::string_view line) {
        ++lines;
        if (line.find('\n') != std::string_view::npos) std::abort();
        // A log event: always valid UTF-8, so serializing cannot fail.
        std::string text = mavrix::utf8_lossy(line);
        if (!mavrix::is_valid_utf8(text)) std::abort();
        (void)mavrix::Json(text).dump();
        for (auto* reader : {&progress, &timed}) {
            auto step = reader->feed(line);
            if (step.stop && !step.emit) std::abort();
            if (step.emit) {
                (void)mavrix::to_json(*step.emit).dump();
                if (reader == &progress && step.emit->percent != 50.0) std::abort();  // no duration: offset only
            }
        }
        return true;
    };
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        if (!splitter.push(bytes.substr(at, chunk), on_line)) std::abort();
    if (auto last = splitter.finish()) on_line(*last);

    std::size_t feeds = 0;
    for (char c : bytes) feeds += c == '\n';
    if (!bytes.empty() && bytes.back() != '\n') ++feeds;
    if (lines != feeds) std::abort();

    if (auto n = mavrix::parse_signed_decimal(bytes)) {
        // Only sign and digits: the value prints back as the same number.
        std::string_view digits = bytes.substr(bytes.front() == '+' || bytes.front() == '-' ? 1 : 0);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        std::string printed = std::to_string(*n);
        if (printed.front() == '-') printed.erase(0, 1);
        if (printed != digits) std::abort();
    }
    return 0;
}
