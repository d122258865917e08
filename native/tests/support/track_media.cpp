/*
 * Builds small media files for the track tests. Each builder hands made() a file name and a
 * callable; only when the file does not exist yet does made() run the callable and pass the
 * argument list it returns to make_media. Callables that need side inputs write them into the
 * process's media folder first, then name those paths in the arguments. The order of the inputs
 * sets the numbers that -map uses.
 */
#include "support/track_media.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix::test {

namespace {

const std::vector<std::string> kVideo{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10:duration=1"};
const std::vector<std::string> kSound{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1"};
const std::vector<std::string> kH264{"-c:v", "libx264", "-preset", "ultrafast"};

// The inputs that the arguments name are written into this process's own media folder (no
// other process rewrites them while its ffmpeg reads them); make_media makes the file once per
// run under CTest.
fs::path made(const std::string& file, const std::function<std::vector<std::string>(const fs::path&)>& args) {
    // One lock for all files makes the check and the making a single step, so two threads cannot
    // both write the side inputs. The mutex is not recursive: an args callable must not call
    // made() itself.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // The name alone decides: a file already there is returned without calling args, whatever
    // arguments this caller would have given.
    if (fs::path out = process_media_dir() / file; fs::exists(out)) return out;
    return make_media(file, args(process_media_dir()));
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void put_u16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>((v >> 8) & 0xff));
    s.push_back(static_cast<char>(v & 0xff));
}
void put_u32(std::string& s, std::uint32_t v) {
    put_u16(s, v >> 16);
    put_u16(s, v & 0xffff);
}

// A 13-byte header (2 + 4 + 4 + 1 + 2), then the payload. The size field has 16 bits, so a payload
// must stay below 65536 bytes.
std::string pgs_segment(std::uint8_t type, std::uint32_t pts, const std::string& payload) {
    std::string s = "PG";
    put_u32(s, pts);
    put_u32(s, 0);  // decoding time: unused
    s.push_back(static_cast<char>(type));
    put_u16(s, static_cast<unsigned>(payload.size()));
    return s + payload;
}

}  // namespace

std::string pgs_subtitle_bytes() {
    constexpr unsigned kW = 8, kH = 2;
    auto composition = [](unsigned number, std::uint8_t state, bool with_object) {
        std::string p;
        put_u16(p, 64);  // frame width and height
        put_u16(p, 64);
        p.push_back(0x10);  // frame rate code
        put_u16(p, number);
        p.push_back(static_cast<char>(state));  // 0x80: a new epoch, 0x00: an update
        p.push_back(0);                         // no palette-only update
        p.push_back(0);                         // palette 0
        p.push_back(with_object ? 1 : 0);
        if (with_object) {
            put_u16(p, 0);  // object 0 in window 0, uncropped, at 0,0
            p.push_back(0);
            p.push_back(0);
            put_u16(p, 0);
            put_u16(p, 0);
        }
        return p;
    };
    std::string window;
    window.push_back(1);
    window.push_back(0);
    put_u16(window, 0);
    put_u16(window, 0);
    put_u16(window, kW);
    put_u16(window, kH);
    // Entry 1 of palette 0 is opaque white: luma 235, neutral chroma 128 twice, alpha 255. The
    // casts are needed because a constant above 127 does not fit a signed char in a braced list.
    std::string palette{0, 0, 1, static_cast<char>(235), static_cast<char>(128), static_cast<char>(128),
                        static_cast<char>(255)};
    std::string rle;
    // Each 01 is one pixel of colour 1 and the pair 00 00 ends the line: 2 x (8 + 2) = 20 bytes in
    // all.
    for (unsigned y = 0; y < kH; ++y) rle += std::string(kW, '\x01') + std::string(2, '\0');  // a line, then its end
    std::string object;
    put_u16(object, 0);
    object.push_back(0);
    object.push_back(static_cast<char>(0xC0));  // first and last fragment
    // Counts the width and height fields as well as the pixel data: 4 + 20 = 24, written in three
    // bytes as 00 00 18.
    const std::uint32_t length = 4 + static_cast<std::uint32_t>(rle.size());
    object.push_back(static_cast<char>((length >> 16) & 0xff));
    put_u16(object, length & 0xffff);
    put_u16(object, kW);
    put_u16(object, kH);
    object += rle;
    // Times count at 90 kHz: 9000 is 0.1 s, 45000 is 0.5 s. The second composition has no object,
    // which takes the picture off the screen; an empty 0x80 segment closes each set.
    return pgs_segment(0x16, 9000, composition(0, 0x80, true)) + pgs_segment(0x17, 9000, window) +
           pgs_segment(0x14, 9000, palette) + pgs_segment(0x15, 9000, object) + pgs_segment(0x80, 9000, "") +
           pgs_segment(0x16, 45000, composition(1, 0x00, false)) + pgs_segment(0x17, 45000, window) +
           pgs_segment(0x80, 45000, "");
}

fs::path tracks_mkv() {
    return made("tracks.mkv", [](const fs::path& dir) {
        write_file(dir / "tracks.srt", "1\n00:00:00,000 --> 00:00:00,500\nCiao\n\n2\n00:00:00,500 --> 00:00:01,000\nMondo\n");
        write_file(dir / "tracks.meta",
                   ";FFMETADATA1\ntitle=Il mio film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Uno\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Due\n");
        // Inputs 0 to 3 (picture, 440 Hz, 880 Hz, SubRip) become streams; input 4 gives only the
        // title and chapters, so it has no -map. Specifiers such as s:a:1 count the output streams
        // of one kind in map order.
        return join({kVideo, kSound,
                     {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=8000:duration=1"},
                     {"-i", (dir / "tracks.srt").string(), "-i", (dir / "tracks.meta").string()},
                     {"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map_metadata", "4", "-map_chapters", "4"},
                     kH264,
                     {"-c:a", "aac", "-c:s", "srt", "-metadata:s:a:0", "language=ita", "-metadata:s:a:0",
                      "title=Italiano", "-metadata:s:a:1", "language=eng", "-metadata:s:a:1", "title=English",
                      "-metadata:s:s:0", "language=ita", "-metadata:s:s:0", "title=Italiano",
                      "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0"}});
    });
}

fs::path text_subtitle_mp4() {
    return made("text-subtitle.mp4", [](const fs::path& dir) {
        write_file(dir / "mp4.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
        return join({kVideo, kSound, {"-i", (dir / "mp4.srt").string(), "-map", "0", "-map", "1", "-map", "2"}, kH264,
                     {"-c:a", "aac", "-c:s", "mov_text", "-metadata:s:s:0", "language=eng"}});
    });
}

fs::path picture_subtitle_mkv() {
    return made("picture-subtitle.mkv", [](const fs::path& dir) {
        write_file(dir / "picture.sup", pgs_subtitle_bytes());
        write_file(dir / "font.ttf", "not really a font, but attached as one");
        // The subtitle is copied, not encoded, so the hand-made PGS segments are what the file
        // carries.
        return join({kVideo, kSound, {"-i", (dir / "picture.sup").string(), "-map", "0", "-map", "1", "-map", "2"},
                     kH264,
                     {"-c:a", "aac", "-c:s", "copy", "-metadata:s:s:0", "language=eng", "-attach",
                      (dir / "font.ttf").string(), "-metadata:s:t", "mimetype=application/x-truetype-font"}});
    });
}

fs::path silent_mp4() {
    return made("silent.mp4", [](const fs::path&) { return join({kVideo, kH264}); });
}

fs::path audio_only_mka() {
    return made("audio-only.mka", [](const fs::path&) { return join({kSound, {"-c:a", "aac"}}); });
}

fs::path languages_mkv(const std::vector<std::string>& codes) {
    return made("languages.mkv", [&](const fs::path&) {
        std::vector<std::string> args = join({kVideo, kSound, {"-map", "0:v"}});
        // The same sound is mapped once for each code: "ita", "eng" gives two tracks, and the loop
        // below tags s:a:0 with ita and s:a:1 with eng.
        for (std::size_t i = 0; i < codes.size(); ++i) args.insert(args.end(), {"-map", "1:a"});
        args.insert(args.end(), kH264.begin(), kH264.end());
        args.insert(args.end(), {"-c:a", "aac"});
        for (std::size_t i = 0; i < codes.size(); ++i)
            args.insert(args.end(), {"-metadata:s:a:" + std::to_string(i), "language=" + codes[i]});
        return args;
    });
}

fs::path data_stream_mov() {
    return made("data-stream.mov", [](const fs::path&) {
        // The MOV muxer turns -timecode into a timecode track, which ffmpeg lists as a data
        // stream.
        return join({kVideo, kSound, kH264, {"-c:a", "aac", "-timecode", "00:00:00:00"}});
    });
}

}  // namespace mavrix::test
