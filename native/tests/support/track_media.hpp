#pragma once
// Tiny inputs with many tracks, made by the real ffmpeg (64x64, a second or less, 8 kHz
// sound), made through make_media: what the track tests convert and probe.
#include <filesystem>
#include <string>
#include <vector>

namespace mavrix::test {

// MKV: H.264 video; AAC "ita" titled "Italiano" (default) and AAC "eng" titled "English";
// a SubRip subtitle "ita"; two chapters; the file's title "Il mio film".
std::filesystem::path tracks_mkv();

// MP4: H.264 video, one AAC track, a mov_text subtitle "eng".
std::filesystem::path text_subtitle_mp4();

// MKV: H.264 video, one AAC track, a PGS (picture) subtitle "eng", a font attachment.
std::filesystem::path picture_subtitle_mkv();

// MP4: H.264 video, no audio.
std::filesystem::path silent_mp4();

// MKA: one AAC track, no video.
std::filesystem::path audio_only_mka();

// MKV: H.264 video and one AAC track tagged with each language code given, in that order.
// Made once per process: every caller gives the same codes.
std::filesystem::path languages_mkv(const std::vector<std::string>& codes);

// MOV: H.264 video, one AAC track, a timecode data stream.
std::filesystem::path data_stream_mov();

// A PGS subtitle file of one 8x2 picture shown from 0.1 s to 0.5 s on a 64x64 frame, written
// by the test itself (the format is small and defined to the bit).
std::string pgs_subtitle_bytes();

}  // namespace mavrix::test
