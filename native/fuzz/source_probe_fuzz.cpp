// What the pre-flight reads about its input: ffprobe's JSON report and the audio stream of
// ffmpeg's input summary, from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert/running/source_probe.hpp"
#include "host/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string text = mavrix::utf8_lossy(raw);

    auto facts = mavrix::read_ffprobe_source(text);
    if (facts.duration_seconds && text.find("duration") == std::string::npos) std::abort();
    // The audio is known exactly when the stream list is.
    if ((facts.audio.kind == mavrix::SourceAudio::Kind::Unknown) == facts.streams.has_value()) std::abort();
    if (facts.audio.kind != mavrix::SourceAudio::Kind::Present && !facts.audio.codec.empty()) std::abort();
    if (facts.streams && facts.audio != mavrix::source_audio_of(*facts.streams)) std::abort();

    auto audio = mavrix::ffmpeg_source_audio(text);
    if (audio.kind != mavrix::SourceAudio::Kind::Unknown && text.find("Stream #") == std::string::npos) std::abort();
    if (audio.kind == mavrix::SourceAudio::Kind::Present) {
        if (text.find(": Audio: ") == std::string::npos) std::abort();
        if (audio.codec.find_first_of(" ,\n") != std::string::npos) std::abort();
    }
    (void)mavrix::ffmpeg_source_audio(raw);  // bytes that were never repaired
    (void)mavrix::read_ffprobe_source(raw);
    return 0;
}
