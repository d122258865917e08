/*
 * Turns raw chunks from a pipe into lines, and "key=value" lines into progress steps. Both classes
 * keep state between calls: the splitter holds an unfinished line, the reader the latest time and
 * speed. A payload is made only at a "progress" line, from the values gathered before it.
 */
#include "convert/running/progress_reader.hpp"

#include <charconv>
#include <limits>

#include "host/text.hpp"

namespace mavrix {

bool LineSplitter::push(std::string_view chunk, const std::function<bool(std::string_view)>& on_line) {
    while (!chunk.empty()) {
        auto nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
            // A line may be split across reads, so its start waits here for the next chunk or for
            // finish.
            pending_.append(chunk);
            return true;
        }
        pending_.append(chunk.substr(0, nl));
        chunk.remove_prefix(nl + 1);
        std::string line = std::move(pending_);
        pending_.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!on_line(line)) return false;
    }
    return true;
}

std::optional<std::string> LineSplitter::finish() {
    if (pending_.empty()) return std::nullopt;
    std::string line = std::move(pending_);
    pending_.clear();
    if (line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // from_chars takes no sign for an unsigned type, so "+-5" is refused; the end check refuses
    // trailing characters, as in "12x".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive. That lowest value is returned
        // directly, as its magnitude does not fit the signed type.
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

ProgressReader::Step ProgressReader::feed(std::string_view raw_line) {
    Step step;
    std::string text = utf8_lossy(raw_line);
    std::string_view line = trim(text);
    if (line.empty()) return step;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return step;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);

    if (key == "out_time_ms") {
        // Despite its name the value counts microseconds.
        if (auto us = parse_signed_decimal(value)) out_time_ = static_cast<double>(*us) / 1000000.0;
    } else if (key == "speed") {
        speed_ = std::string(value);
    } else if (key == "progress") {
        // Without a positive duration the percentage stays at the offset. At 50 s of 200 s, a
        // weight of 0.5 and an offset of 50 give 25 × 0.5 + 50 = 62.5.
        double pass_percent = duration_ && *duration_ > 0 ? out_time_ / *duration_ * 100.0 : 0.0;
        step.emit = ProgressPayload{pass_percent * weight_ + offset_, out_time_, speed_};
        step.stop = value == "end";
    }
    return step;
}

}  // namespace mavrix
