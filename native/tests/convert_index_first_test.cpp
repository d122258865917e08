// The index moved to the front of MP4 and MOV files in process: hand-built boxes for the offset
// tables, the widening to 64 bits and the malformed cases; files made by the real ffmpeg,
// compared with ffmpeg's own stream copy with the index first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "convert/running/index_first.hpp"
#include "host/json.hpp"
#include "probe_mp4_boxes.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using namespace test::mp4;
using test::TempDir;

// A view, not a copy: the string has to outlive the span. The tests keep each index in a named
// variable or case for that.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Builds a table of 32-bit chunk offsets: version and flags, the number of entries, then 4 bytes
// for each. The count comes from the list, so it is always true here; a wrong one is built by hand
// in the malformed cases.
std::string stco(std::initializer_list<std::uint32_t> offsets) {
    std::string p = version_flags(0) + be32(static_cast<std::uint32_t>(offsets.size()));
    for (auto o : offsets) p += be32(o);
    return box("stco", p);
}

// The same table with 8 bytes for each offset, the form a widened stco has to take.
std::string co64(std::initializer_list<std::uint64_t> offsets) {
    std::string p = version_flags(0) + be32(static_cast<std::uint32_t>(offsets.size()));
    for (auto o : offsets) p += be64(o);
    return box("co64", p);
}

// A track whose sample table holds the given boxes.
std::string track_of(const std::string& table) {
    // The nesting matters: collect_offsets goes down exactly these boxes to reach the chunk
    // tables.
    return trak(tkhd(0, 10) + box("mdia", box("minf", box("stbl", table))));
}

// A visual sample entry of the type with the given child boxes.
std::string visual_entry(std::string_view type, const std::string& children) {
    // 6 + 2 + 70 bytes make the 78 fixed bytes before the child boxes. The "\0\1" needs its length
    // given, or the string would end at the zero byte.
    return box(type, std::string(6, '\0') + std::string("\0\1", 2) + std::string(70, '\0') + children);
}

// An hvcC whose arrays hold one unit each, of the given NAL unit types.
std::string hvcc(std::initializer_list<std::uint8_t> types) {
    std::string p(22, '\0');
    p[0] = 1;
    p += static_cast<char>(types.size());
    // Seven bytes for each array: the type, a 16-bit count of 1, a 16-bit length of 2 and the two
    // bytes "xy". As above, the lengths are given because the literals hold zero bytes.
    for (auto t : types) p += std::string(1, static_cast<char>(t)) + std::string("\0\1", 2) + std::string("\0\2xy", 4);
    return box("hvcC", p);
}

// The count is given apart from the entries, so a table with more than one entry must pass it.
std::string stsd(const std::string& entries, std::uint32_t count = 1) {
    return box("stsd", version_flags(0) + be32(count) + entries);
}

// The offsets of every chunk table in a rewritten index, in order, with the table's type.
void collect_offsets(const std::string& b, std::size_t from, std::size_t to, std::vector<std::pair<std::string, std::uint64_t>>& out) {
    // Goes through uint8_t because char may be signed: a byte of 0x80 or more would otherwise
    // spread its sign over the higher bits.
    auto u32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
    };
    std::size_t off = from;
    // Expects well-formed boxes, since the sizes are followed as read. The tests call it only on
    // an index that rewrite_index_box has returned with success.
    while (off + 8 <= to) {
        std::uint64_t size = u32(off);
        std::size_t header = 8;
        // A size of 1 means that the real size is in the 8 bytes after the type, so the contents
        // start at 16 instead of 8.
        if (size == 1) {
            size = (std::uint64_t(u32(off + 8)) << 32) | u32(off + 12);
            header = 16;
        }
        const std::string type = b.substr(off + 4, 4);
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
            collect_offsets(b, off + header, off + size, out);
        if (type == "stco" || type == "co64") {
            // The count sits after 8 bytes of header and 4 of version and flags, and the entries
            // start at 16. These positions hold for a table with a short header, the only kind
            // built here.
            const std::uint32_t count = u32(off + 12);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::size_t at = off + 16 + i * (type == "co64" ? 8 : 4);
                out.push_back({type, type == "co64" ? (std::uint64_t(u32(at)) << 32) | u32(at + 4) : u32(at)});
            }
        }
        off += size;
    }
}

// Each offset keeps the type of its table, so that a test sees not only where it points but also
// whether its table was widened.
std::vector<std::pair<std::string, std::uint64_t>> offsets_in(const std::vector<std::uint8_t>& index) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    const std::string b = text_of(index);
    collect_offsets(b, 0, b.size(), out);
    return out;
}

TEST(IndexBox, OffsetsFollowTheDataTheyPointAt) {
    // ftyp (32 bytes) | mdat at 32 | moov at 1000 | a free box after it at 1000 + size
    const std::string index = moov(mvhd(0, 1000, 10) + track_of(stco({40, 999})) + track_of(co64({50})));
    // Moving the index in front of the data pushes that data back by the size of the index. A
    // chunk at 40 lies between the insertion point 32 and the old index at 1000, so it ends up at
    // 40 + n.
    const std::uint64_t n = index.size();
    struct Case {
        const char* name;
        // In order: where the index goes, where it was, and how large it was. Equal first two
        // values mean a rewrite in place.
        IndexPlace place;
        std::vector<std::pair<std::string, std::uint64_t>> want;
    } cases[] = {
        {"moved before the data", {32, 1000, n}, {{"stco", 40 + n}, {"stco", 999 + n}, {"co64", 50 + n}}},
        // Already first (a tag asked): nothing before it moves, what follows keeps its place.
        {"in place", {2000, 2000, n}, {{"stco", 40}, {"stco", 999}, {"co64", 50}}},
    };
    for (const auto& c : cases) {
        auto out = rewrite_index_box(bytes_of(index), c.place, false);
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
        // The offsets still fit in their tables, so the index must not change size; if it did, the
        // shifts by n below would be wrong.
        EXPECT_EQ(out->size(), n) << c.name;
        EXPECT_EQ(offsets_in(*out), c.want) << c.name;
    }
    // Data after the old index moves by the growth of the index only.
    EXPECT_EQ(moved_offset({32, 1000, n}, n + 8, 1000 + n + 5), 1000 + n + 5 + 8);
    // The second argument is the size of the new index. Here it equals the old one, but data
    // before the insertion point would stay put even if the index grew.
    EXPECT_EQ(moved_offset({32, 1000, n}, n, 10), 10u);  // before the insertion point
    // Such an offset points at bytes of the index, not at media data, so it has no new position.
    // rewrite_index_box turns this into a failure, as the case with 1004 in a later test shows.
    EXPECT_EQ(moved_offset({32, 1000, n}, n, 1001), std::nullopt);  // inside the old index
}

TEST(IndexBox, AnOffsetPastThirtyTwoBitsWidensItsTable) {
    // 256 below the 32-bit limit: the value fits as it is, but adding the size of the index takes
    // it past the limit.
    const std::uint32_t high = 0xFFFFFF00u;
    const std::string index = moov(mvhd(0, 1000, 10) + track_of(stco({64, high})) + track_of(stco({70})));
    // The old index starts at 4 GiB, so that the high offset still counts as data before it and
    // has to move.
    auto out = rewrite_index_box(bytes_of(index), {32, 0x1'0000'0000ull, index.size()}, false);
    ASSERT_TRUE(out.ok()) << out.error();
    // The first table grows by 4 bytes per entry; the offsets count the grown index.
    const std::uint64_t n = index.size() + 8;
    // Two entries at 4 more bytes each make the 8. The size must be settled before the offsets are
    // written, since the data is pushed back by the new size and not by the old one.
    ASSERT_EQ(out->size(), n);
    // The table widens as a whole: 64 would still fit in 32 bits, but it shares a table with the
    // high offset. The second track's table has no such offset and stays stco.
    EXPECT_EQ(offsets_in(*out), (std::vector<std::pair<std::string, std::uint64_t>>{
                                    {"co64", 64 + n}, {"co64", std::uint64_t{high} + n}, {"stco", 70 + n}}));
    // The sizes of every box above the widened table follow.
    EXPECT_EQ(text_of(*out).substr(0, 8), be32(static_cast<std::uint32_t>(n)) + "moov");
}

TEST(IndexBox, SixtyFourBitHeadersStaySixtyFourBits) {
    // Both the index and the track get the long header, so the walk down to the chunk table has to
    // skip 16 bytes at two levels.
    const std::string inner = mvhd(0, 1000, 10) + box64("trak", tkhd(0, 10) + box("mdia", box("minf", box("stbl", stco({100})))));
    const std::string index = box64("moov", inner);
    auto out = rewrite_index_box(bytes_of(index), {16, 500, index.size()}, false);
    ASSERT_TRUE(out.ok()) << out.error();
    // The 1 that announces a 64-bit size must survive. Shortening the header would remove 8 bytes
    // and make the shift of the offsets wrong.
    EXPECT_EQ(text_of(*out).substr(0, 8), be32(1) + "moov");
    EXPECT_EQ(text_of(*out).substr(8, 8), be64(index.size()));
    EXPECT_EQ(offsets_in(*out), (std::vector<std::pair<std::string, std::uint64_t>>{{"stco", 100 + index.size()}}));
}

TEST(IndexBox, MalformedIndexesAreRefused) {
    const std::string good_table = stco({100});
    // Claims three offsets but holds one: trusting the count would read 8 bytes past the end of
    // the table.
    const std::string lying_count = box("stco", version_flags(0) + be32(3) + be32(100));
    // The track claims 500 bytes, more than the index around it holds.
    const std::string child_past_parent = raw_box(500, "trak", tkhd(0, 10));
    // A size of 4 does not even cover the 8 bytes of size and type, so it cannot be used to step
    // to the next box.
    const std::string tiny_child = moov(raw_box(4, "trak", ""));
    // The entry claims 200 bytes but has 86: 8 of header and 78 of contents. Its case asks for the
    // hvc1 tag, which is written in the sample entry.
    const std::string entry_past_table = box("stsd", version_flags(0) + be32(1) + raw_box(200, "hev1", std::string(78, '\0')));
    struct Case {
        const char* name;
        std::string index;
        IndexPlace place;
        bool hvc1;
    } cases[] = {
        {"a count larger than the table", moov(track_of(lying_count)), {0, 1000, 0}, false},
        {"a child past its parent", moov(child_past_parent), {0, 1000, 0}, false},
        {"a size smaller than a header", tiny_child, {0, 1000, 0}, false},
        {"not an index", box("free", good_table), {0, 1000, 0}, false},
        {"an offset inside the old index", moov(track_of(stco({1004}))), {0, 1000, 0}, false},
        {"a truncated index", moov(track_of(good_table)).substr(0, 30), {0, 1000, 0}, false},
        {"a sample entry past its table", moov(track_of(entry_past_table)), {0, 1000, 0}, true},
    };
    for (auto& c : cases) {
        // A size of 0 in the table means "use the real one", which the case cannot name while it
        // is still building its own index.
        if (c.place.old_size == 0) c.place.old_size = c.index.size();
        auto out = rewrite_index_box(bytes_of(c.index), c.place, c.hvc1);
        EXPECT_FALSE(out.ok()) << c.name;
        if (!out.ok()) {
            // The different kinds of damage share one message; which box was wrong is not told.
            EXPECT_EQ(out.error(), "Impossibile spostare l'indice del file: struttura MP4 non valida") << c.name;
        }
    }
}

TEST(IndexBox, HevcBecomesHvc1AndNothingElseChanges) {
    const std::string entry = visual_entry("hev1", hvcc({32, 33, 34, 39}) + box("pasp", be32(1) + be32(1)));
    // A second track with an audio entry, to show that the tag touches only the HEVC one.
    const std::string audio = box("mp4a", std::string(28, '\0'));
    const std::string index = moov(track_of(stsd(entry) + stco({10})) + track_of(stsd(audio) + stco({20})));
    auto tagged = rewrite_index_box(bytes_of(index), {0, 100, index.size()}, true);
    ASSERT_TRUE(tagged.ok()) << tagged.error();
    auto untagged = rewrite_index_box(bytes_of(index), {0, 100, index.size()}, false);
    ASSERT_TRUE(untagged.ok()) << untagged.error();
    // The expected result is the rewrite without the tag, with four letters replaced. "hev1" and
    // "hvc1" have the same length, so sizes and offsets must agree between the two, and any other
    // difference fails.
    std::string want = text_of(*untagged);
    EXPECT_NE(want.find("hev1"), std::string::npos);  // without the tag the entry stays hev1
    want.replace(want.find("hev1"), 4, "hvc1");
    EXPECT_EQ(text_of(*tagged), want);
    EXPECT_EQ(offsets_in(*tagged), (std::vector<std::pair<std::string, std::uint64_t>>{{"stco", 10 + index.size()},
                                                                                       {"stco", 20 + index.size()}}));
}

// --- Files made by the real ffmpeg ----------------------------------------------------

// The top-level box types of a file, in order.
std::vector<std::string> top_types(const fs::path& path) {
    const std::string b = test::read_file(path);
    std::vector<std::string> types;
    std::size_t off = 0;
    // Reads only the headers and jumps from one top-level box to the next; less than 8 bytes left
    // cannot hold a header.
    while (off + 8 <= b.size()) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | std::uint8_t(b[off + i]);
        // For the long form, the first turn of the loop clears the 1 read before, then the eight
        // bytes build up the real size.
        if (size == 1 && off + 16 <= b.size())
            for (int i = 8; i < 16; ++i) size = (i == 8 ? 0 : size << 8) | std::uint8_t(b[off + i]);
        types.push_back(b.substr(off + 4, 4));
        // The type is already recorded, so a last box with size 0, meaning "to the end of the
        // file", is still listed. Going on would not move past it.
        if (size < 8) break;
        off += size;
    }
    return types;
}

bool index_before_data(const fs::path& path) {
    auto t = top_types(path);
    auto moov_at = std::find(t.begin(), t.end(), "moov");
    auto mdat_at = std::find(t.begin(), t.end(), "mdat");
    // Both boxes must be found: a file without an index, or without data, counts as false.
    return moov_at != t.end() && mdat_at != t.end() && moov_at < mdat_at;
}

std::string captured(const std::vector<std::string>& args) {
    auto run = run_captured(ProcessCommand{test::staged_ffmpeg().string(), args}, true, true);
    // EXPECT, because gtest's ASSERT needs a function that returns void. The failure is recorded
    // here, so two empty outputs comparing equal later cannot hide it.
    EXPECT_TRUE(run.ok() && run->status.success()) << (run.ok() ? run->err : run.error());
    return run.ok() ? run->out : "";
}

// Every audio and video packet, with its timing and checksum.
std::string packets(const fs::path& path) {
    // With "-c copy" the checksums are of the packets as stored, so nothing is decoded. The "?"
    // makes each map optional, which the audio-only file needs.
    return captured({"-v", "error", "-i", path.string(), "-map", "0:v?", "-map", "0:a?", "-c", "copy", "-f", "framemd5", "-"});
}

// What ffprobe says of the streams, the tags and the chapters, without what names the file.
Json described(const fs::path& path) {
    Json j = Json::parse(test::ffprobe_json(path, {"-show_streams", "-show_chapters", "-show_format"}));
    Json out;
    for (auto& s : j["streams"]) {
        // Other streams, such as the text track that carries MOV chapters, are left out, because
        // ffmpeg's own copy may not keep them; the caller counts the streams separately.
        if (s["codec_type"] != "video" && s["codec_type"] != "audio") continue;
        Json kept;
        for (const char* k : {"codec_name", "codec_tag_string", "profile", "width", "height", "sample_rate", "channels",
                              "time_base", "duration_ts", "nb_frames", "tags", "disposition"})
            if (s.contains(k)) kept[k] = s[k];
        out["streams"].push_back(kept);
    }
    for (auto& c : j["chapters"]) out["chapters"].push_back(Json{{"start_time", c["start_time"]}, {"end_time", c["end_time"]}, {"tags", c["tags"]}});
    // A file without tags gives an empty object, so the erase below works on it as well.
    out["format_tags"] = j["format"].value("tags", Json::object());
    out["format_tags"].erase("encoder");  // the stream copy names the muxer again
    return out;
}

// The callback write_index_first asks whether to go on; success means continue, and a failure
// would stop the copy.
Result<void> keep_going() { return {}; }

// The finished file moved by us into a new file beside it.
fs::path moved_by_us(const fs::path& source, const fs::path& dir, bool hvc1) {
    const fs::path target = dir / ("ours" + source.extension().string());
    // The target exists and is empty before the copy, as in the test with a stop further down. The
    // name depends only on the extension, so the MP4 cases reuse one file and this also clears the
    // previous result.
    std::ofstream(target).close();
    auto plan = plan_index_move(source, hvc1);
    EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error());
    // Two levels: the plan can fail, or succeed with nothing to move. Here both are failures, as
    // the caller has checked that the index comes last.
    EXPECT_TRUE(plan.ok() && plan->has_value());
    // Leaves before the double dereference below. The caller then gets an empty file, and its own
    // checks fail too.
    if (!plan.ok() || !*plan) return target;
    auto written = write_index_first(**plan, source, target, keep_going);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return target;
}

TEST(IndexFirstFile, RealFilesMatchFfmpegsOwnCopyWithTheIndexFirst) {
    TempDir dir;
    const fs::path chapters = test::process_media_dir() / "index_chapters.txt";
    test::write_file(chapters,
                     ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Inizio\n"
                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Fine\n");
    // Two inputs, picture as 0 and sound as 1. Any input added after them is number 2, which is
    // why the chapters case says "-map_chapters 2".
    const std::vector<std::string> bars{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                        "-i", "sine=sample_rate=48000:duration=2"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = bars;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        const char* name;
        fs::path source;
        bool hvc1;
    } cases[] = {
        {"H.264 MP4", test::make_media("index_h264.mp4", with({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"})), false},
        {"HEVC MP4 tagged hvc1",
         test::make_media("index_hevc.mp4", with({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                                  "-c:a", "aac"})),
         true},
        {"MOV with chapters",
         test::make_media("index_chapters.mov", with({"-i", chapters.string(), "-map", "0", "-map", "1", "-map_chapters", "2",
                                                      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"})),
         false},
        {"audio-only MP4", test::make_media("index_audio.mp4", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=2", "-c:a", "aac"}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the test could pass on nothing: a source with its index already first would
        // have no move to check.
        ASSERT_FALSE(index_before_data(c.source));
        const fs::path theirs = dir / ("theirs" + c.source.extension().string());
        // The reference: ffmpeg's own stream copy with the index in front, given the hvc1 tag only
        // when ours asks for it.
        std::vector<std::string> args{"-i", c.source.string(), "-c", "copy", "-movflags", "+faststart"};
        if (c.hvc1) args.insert(args.end(), {"-tag:v", "hvc1"});
        args.push_back(theirs.string());
        test::run_ffmpeg(args);
        const fs::path ours = moved_by_us(c.source, dir.path(), c.hvc1);
        EXPECT_TRUE(index_before_data(ours));
        // Same size because the move only reorders: in files this small no offset needs 64 bits,
        // and the tag replaces four letters with four.
        EXPECT_EQ(fs::file_size(ours), fs::file_size(c.source));
        EXPECT_EQ(packets(ours), packets(theirs));
        // Against the source as well, so that a packet lost by both copies would still be noticed.
        EXPECT_EQ(packets(ours), packets(c.source));
        // Compared with ffmpeg's copy and not with the source, whose codec tag differs when hvc1
        // is asked for.
        EXPECT_EQ(described(ours), described(theirs));
        // What is not a stream copy keeps every track, the chapter and timecode ones too.
        EXPECT_EQ(Json::parse(test::ffprobe_json(ours, {"-show_streams"}))["streams"].size(),
                  Json::parse(test::ffprobe_json(c.source, {"-show_streams"}))["streams"].size());
        if (c.hvc1) {
            // Agreement with ffmpeg's copy is not enough: if the tag were ignored by both, they
            // would still match.
            EXPECT_EQ(described(ours)["streams"][0]["codec_tag_string"], "hvc1");
        }
        if (std::string(c.name) == "MOV with chapters") {
            // For the same reason the number is fixed: the two chapters written above must be
            // there, not merely be missing from both files.
            EXPECT_EQ(described(ours)["chapters"].size(), 2u);
        }
    }
}

TEST(IndexFirstFile, FilesWithNothingToMoveAreLeftAsTheyAre) {
    TempDir dir;
    auto first = test::make_clip("index_already_first", 1.0, "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-movflags", "+faststart"});
    // In a fragmented file the media data is spread over fragments, each with its own small index,
    // so there is no single index at the end to bring forward.
    auto fragmented = test::make_clip("index_fragmented", 1.0, "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-movflags", "frag_keyframe"});
    auto matroska = test::make_clip("index_matroska", 1.0, "mkv");
    test::write_file(dir / "empty.mp4", "");
    for (const auto& path : {first, fragmented, matroska, dir / "empty.mp4"}) {
        auto plan = plan_index_move(path, false);
        ASSERT_TRUE(plan.ok()) << path << ": " << plan.error();
        // Nothing to move is a success without a plan, also for a file that is not MP4 or is
        // empty. The caller can tell it from a failure and keep the file.
        EXPECT_FALSE(plan->has_value()) << path;
    }
    // A tag asked of a file whose index is first already rewrites it where it is.
    auto tagged = plan_index_move(first, true);
    ASSERT_TRUE(tagged.ok()) << tagged.error();
    ASSERT_TRUE(tagged->has_value());
    // Insertion point and old start are the same, the form for a rewrite in place: no data moves
    // and only the index changes.
    EXPECT_EQ((*tagged)->place.insert_at, (*tagged)->place.old_start);
}

TEST(IndexFirstFile, TruncatedFilesAndAStopAreFailures) {
    TempDir dir;
    auto clip = test::make_clip("index_truncated_source", 1.0, "mp4", {"-c:v", "libx264", "-preset", "ultrafast"});
    std::string whole = test::read_file(clip);
    // This clip is made without "+faststart", so its index is at the end and losing 10 bytes
    // leaves that last box claiming more than the file holds.
    test::write_file(dir / "cut.mp4", whole.substr(0, whole.size() - 10));
    auto cut = plan_index_move(dir / "cut.mp4", false);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "Impossibile spostare l'indice del file: file troncato");
    // A file that cannot be opened is a failure too, unlike the empty one in the test above.
    EXPECT_FALSE(plan_index_move(dir / "missing.mp4", false).ok());

    auto plan = plan_index_move(clip, false);
    ASSERT_TRUE(plan.ok() && plan->has_value());
    test::write_file(dir / "target.mp4", "");
    // The first question is answered with "go on" and the second with a failure. The test
    // therefore also needs write_index_first to ask more than once, even for a short clip.
    int asked = 0;
    auto stopped = write_index_first(**plan, clip, dir / "target.mp4", [&]() -> Result<void> {
        return ++asked > 1 ? Result<void>(fail("Conversione annullata")) : Result<void>();
    });
    ASSERT_FALSE(stopped.ok());
    // The callback's own message must come back unchanged, so that a cancelled conversion is not
    // reported as a broken file.
    EXPECT_EQ(stopped.error(), "Conversione annullata");
}

}  // namespace
}  // namespace mavrix
