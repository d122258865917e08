// The MP4 duration reader: hand-built boxes for the malformed and boundary cases, files
// made by the real ffmpeg for the layouts found in the wild.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "probe/mp4_duration.hpp"
#include "probe_mp4_boxes.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using namespace test::mp4;
using test::make_clip;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t kMiB = 1ull << 20;
// The file layouts below are placed around this figure, so they test the edges of the head and
// tail windows only while the reader searches this many bytes at each end.
constexpr std::uint64_t kWindow = 4 * kMiB;

// The bytes must start at the moov header. Taking size() keeps the zero bytes that fill these
// boxes, at which a C string would end.
std::optional<double> from_moov(const std::string& bytes) {
    return mp4_duration_from_moov(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<Mp4Candidate> find(const std::string& bytes, bool from_end) {
    return mp4_find_moov_in_buf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), from_end);
}

struct MoovCase {
    const char* name;
    std::string bytes;
    std::optional<double> want;
};

// Seconds come from mvhd unless its duration is 0, then from mehd, then from the largest tkhd,
// each over the mvhd timescale: tracks of 5000 and 7000 at 1000 give 7.0. Without a usable mvhd
// there is no timescale, so the others count for nothing. The short boxes are one byte under what
// their version needs: mvhd takes 20 bytes in version 0 (4 + 15 is 19) and 32 in version 1, and
// tkhd version 1 takes 36.
TEST(Mp4FromMoov, DurationPrecedenceAndBoxVersions) {
    // Damage has two outcomes. A direct child of moov whose size is smaller than its header voids
    // even a duration already read, while one reaching past the end just stops the walk and keeps
    // it. Inside a trak, size 0 or a size 1 without room still voids everything, but a size of 3
    // or one past the end gives up that trak alone.
    const MoovCase cases[] = {
        {"mvhd v0", moov(mvhd(0, 1000, 90500)), 90.5},
        {"mvhd v1 64-bit duration", moov(mvhd(1, 90000, 90000ull * 100000)), 100000.0},
        {"mvhd before mehd and tkhd", moov(mvhd(0, 1000, 2000) + mvex(mehd(0, 9000)) + trak(tkhd(0, 8000))), 2.0},
        {"mehd when mvhd is 0", moov(mvhd(0, 1000, 0) + mvex(mehd(0, 120000))), 120.0},
        {"mehd v1 64-bit", moov(mvhd(0, 1000, 0) + mvex(box("trex", std::string(24, '\0')) + mehd(1, 5000000000ull))),
         5000000.0},
        {"largest tkhd", moov(mvhd(0, 1000, 0) + trak(tkhd(0, 5000)) + trak(tkhd(0, 7000))), 7.0},
        {"largest tkhd, v1", moov(trak(tkhd(1, 7000)) + mvhd(0, 1000, 0) + trak(tkhd(0, 5000))), 7.0},
        {"only the first tkhd of a trak", moov(mvhd(0, 1000, 0) + trak(tkhd(0, 1000) + tkhd(0, 9000))), 1.0},
        {"tkhd after other children", moov(mvhd(0, 1000, 0) + trak(box("edts", "") + box("mdia", "xx") + tkhd(0, 3000))), 3.0},
        {"mehd 0 falls to tkhd", moov(mvhd(0, 1000, 0) + mvex(mehd(0, 0)) + trak(tkhd(0, 4000))), 4.0},
        {"mvhd version 2", moov(box("mvhd", version_flags(2) + std::string(96, '\0'))), std::nullopt},
        {"mvhd v0 too short", moov(box("mvhd", version_flags(0) + std::string(15, '\1'))), std::nullopt},
        {"mvhd v1 too short", moov(box("mvhd", version_flags(1) + std::string(27, '\1'))), std::nullopt},
        {"mvhd timescale 0", moov(mvhd(0, 0, 1000)), std::nullopt},
        {"no mvhd", moov(trak(tkhd(0, 5000)) + mvex(mehd(0, 5000))), std::nullopt},
        {"all durations 0", moov(mvhd(0, 1000, 0) + mvex(mehd(1, 0)) + trak(tkhd(0, 0))), std::nullopt},
        {"later mvhd replaces", moov(mvhd(0, 1000, 1000) + mvhd(1, 10, 50)), 5.0},
        {"later broken mvhd ignored", moov(mvhd(0, 1000, 1000) + box("mvhd", version_flags(2) + std::string(96, '\0'))),
         1.0},
        {"second mvex with a short mehd unmarks it",
         moov(mvhd(0, 1000, 0) + mvex(mehd(0, 6000)) + mvex(box("mehd", version_flags(1) + be32(1))) +
              trak(tkhd(0, 2000))),
         2.0},
        {"mehd of version 2 is not seen", moov(mvhd(0, 1000, 0) + mvex(box("mehd", version_flags(2) + be64(9000)))),
         std::nullopt},
        {"tkhd version 2 contributes nothing",
         moov(mvhd(0, 1000, 0) + trak(box("tkhd", version_flags(2) + std::string(90, '\7'))) + trak(tkhd(0, 1500))), 1.5},
        {"tkhd v1 too short", moov(mvhd(0, 1000, 0) + trak(box("tkhd", version_flags(1) + std::string(31, '\7')))),
         std::nullopt},
        {"64-bit moov header", box64("moov", mvhd(0, 600, 1200)), 2.0},
        {"64-bit child header", moov(box64("free", "abc") + mvhd(0, 1000, 2500)), 2.5},
        {"child size 0 voids everything", moov(mvhd(0, 1000, 1000) + raw_box(0, "free", "")), std::nullopt},
        {"child smaller than its header", moov(mvhd(0, 1000, 1000) + raw_box(4, "free", "")), std::nullopt},
        {"64-bit child smaller than its header", moov(mvhd(0, 1000, 1000) + raw_box(1, "free", be64(15))), std::nullopt},
        {"size-1 child without room", moov(mvhd(0, 1000, 1000) + raw_box(1, "free", "")), std::nullopt},
        {"child past the end stops the walk", moov(mvhd(0, 1000, 1000) + raw_box(100, "free", "")), 1.0},
        {"child claiming 2^64-1 stops the walk", moov(mvhd(0, 1000, 1000) + raw_box(1, "free", be64(~0ull))), 1.0},
        {"fewer than 8 bytes left stops the walk", moov(mvhd(0, 1000, 1000) + "\0\0\0"), 1.0},
        {"size 0 inside a trak voids everything", moov(mvhd(0, 1000, 1000) + trak(raw_box(0, "tkhd", ""))), std::nullopt},
        {"size 1 without room inside a trak voids everything",
         moov(mvhd(0, 1000, 1000) + trak(raw_box(1, "tkhd", "") + std::string(4, '\0'))), std::nullopt},
        {"a lying trak child only ends that trak",
         moov(mvhd(0, 1000, 0) + trak(raw_box(500, "tkhd", std::string(88, '\0'))) + trak(tkhd(0, 2000))), 2.0},
        {"a small trak child only ends that trak",
         moov(mvhd(0, 1000, 0) + trak(raw_box(3, "free", "") + tkhd(0, 9000)) + trak(tkhd(0, 2000))), 2.0},
        {"size 0 inside mvex voids everything", moov(mvhd(0, 1000, 1000) + mvex(raw_box(0, "mehd", ""))), std::nullopt},
        {"the header alone", moov(""), std::nullopt},
        {"header and 7 bytes", moov(std::string(7, '\0')), std::nullopt},
        {"wrong type", box("moof", mvhd(0, 1000, 1000)), std::nullopt},
        {"size field larger than the buffer", raw_box(200, "moov", mvhd(0, 1000, 1000)), std::nullopt},
        {"size field smaller than the buffer", raw_box(8, "moov", mvhd(0, 1000, 1000)), std::nullopt},
        {"size 0 moov", raw_box(0, "moov", mvhd(0, 1000, 1000)), std::nullopt},
        {"size-1 moov too short", raw_box(1, "moov", "abcd"), std::nullopt},
        {"too short for a header", std::string("\0\0\0\7moo", 7), std::nullopt},
    };
    // An empty optional equals only nullopt, so a reader answering 0.0 where there is no duration
    // fails too.
    for (const auto& c : cases) EXPECT_EQ(from_moov(c.bytes), c.want) << c.name;
}

// want pairs the offset of the size field, four bytes before the type text, with the claimed size,
// which may far exceed the buffer.
struct FindCase {
    const char* name;
    std::string bytes;
    bool from_end;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
};

TEST(Mp4FindMoov, CandidateRules) {
    // Sixteen filler bytes put the first header at 16. A raw_box without payload is 8 bytes, so
    // the next header starts at 24.
    const std::string pad(16, 'x');
    // A type text needs four bytes before it for the size, hence the skipped offsets 0 to 3.
    // Unusable sizes are passed over and the search goes on, but a size of 1 whose 64-bit field
    // does not fit ends it: 7 bytes are one short, and the good box of size 50 before it is not
    // reported. In the overlapping text moov starts at 7, so its size field is bytes 3 to 6, the
    // 0x10 followed by "moo".
    const FindCase cases[] = {
        {"first from the head", pad + raw_box(100, "moov", "") + raw_box(200, "moov", ""), false, {{16, 100}}},
        {"last from the end", pad + raw_box(100, "moov", "") + raw_box(200, "moov", ""), true, {{24, 200}}},
        {"too short", std::string("\0\0\0\x08moov", 7), false, std::nullopt},
        {"type at offsets 0 to 3 skipped", "moov" + std::string(4, '\0'), false, std::nullopt},
        {"type at offset 3 skipped", "abcmoov" + std::string(8, '\0'), false, std::nullopt},
        {"size 0 skipped", pad + raw_box(0, "moov", "") + raw_box(9, "moov", ""), false, {{24, 9}}},
        {"sizes 2 to 7 skipped", pad + raw_box(7, "moov", "") + raw_box(2, "moov", "") + raw_box(8, "moov", ""), false,
         {{32, 8}}},
        {"size 1 with 64-bit size", pad + raw_box(1, "moov", be64(1ull << 40)), false, {{16, 1ull << 40}}},
        {"size 1 with 64-bit size below 16 skipped", pad + raw_box(1, "moov", be64(15)) + raw_box(50, "moov", ""), false,
         {{32, 50}}},
        {"size 1 at the window's end ends the search (from the end)",
         pad + raw_box(50, "moov", "") + raw_box(1, "moov", std::string(7, '\0')), true, std::nullopt},
        {"size 1 at the window's end ends the search (from the head)", pad + raw_box(1, "moov", std::string(7, '\0')),
         false, std::nullopt},
        {"size 1 with exactly room", pad + raw_box(1, "moov", be64(16)), true, {{16, 16}}},
        // Every byte offset counts: text before a "moov" reads as its size field.
        {"not on a box boundary", "abmoovmoov" + std::string(2, '\0') + raw_box(12, "moov", ""), false,
         {{2, 0x6d6f6f76}}},
        {"overlapping text", std::string("\0\0\0\x10moomoov", 11) + std::string(8, '\0'), true, {{3, 0x106d6f6f}}},
        {"no moov at all", std::string(64, 'm'), true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = find(c.bytes, c.from_end);
        // c.want is dereferenced below without a check of its own, which holds because a mismatch
        // in presence leaves the test here.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->start, c.want->first) << c.name;
            EXPECT_EQ(got->size, c.want->second) << c.name;
        }
    }
}

// Every byte offset is searched, in order, whatever its place in the buffer.
TEST(Mp4FindMoov, EveryOffsetInOrder) {
    // p and q are offsets of the type text, so each header starts four bytes earlier. The shortest
    // buffer, 8 bytes, has room for exactly one header, with p at 4.
    for (std::size_t n : {8u, 19u, 20u, 23u, 35u, 48u, 67u}) {
        for (std::size_t p = 4; p + 4 <= n; ++p) {
            // The round with q equal to p has a single box. The step of 8 then clears the first
            // header, and later steps go byte by byte: for n 19 and p 4, q is 4, 12, 13, 14 and
            // 15.
            for (std::size_t q = p; q + 4 <= n; q += (q == p ? 8 : 1)) {  // the second box after the first
                std::string bytes(n, 'x');
                bytes.replace(p - 4, 8, be32(8) + "moov");
                // Size 9 marks the second box, so the size check below can tell which of the two
                // the search from the end returned.
                if (q != p) bytes.replace(q - 4, 8, be32(9) + "moov");
                auto first = find(bytes, false);
                auto last = find(bytes, true);
                ASSERT_TRUE(first && last) << n << " " << p << " " << q;
                EXPECT_EQ(first->start, p - 4) << n << " " << p << " " << q;
                EXPECT_EQ(last->start, q - 4) << n << " " << p << " " << q;
                EXPECT_EQ(last->size, q == p ? 8u : 9u);
            }
        }
    }
}

// --- Whole files -------------------------------------------------------------------

// Writes the pieces at their offsets into a file of the given length (holes read as zeros).
void write_sparse(const fs::path& path, std::uint64_t length, const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    {
        // The inner scope closes and so flushes the stream before resize_file sets the final
        // length. Truncating drops what an earlier case left under the same path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& [offset, bytes] : pieces) {
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    // This adds the zeros after the last piece. It would also cut a piece reaching beyond length,
    // so length must cover them all.
    fs::resize_file(path, length);
}

// mdat of exactly `total` bytes (header included), filled with zeros.
std::string mdat_of(std::uint64_t total) { return box("mdat", std::string(total - 8, '\0')); }

// The tail of the file is searched when the head has no candidate or one whose claimed size cannot
// be used. Once the head gives a moov of acceptable size, that box decides, even if it turns out
// malformed and a good one sits at the end.
TEST(Mp4File, HandBuiltLayouts) {
    TempDir dir;
    // good and other differ in duration, so the result tells which box was read. Each is 116
    // bytes: two headers of 8 and an mvhd payload of 100.
    const std::string good = moov(mvhd(0, 1000, 4500));     // 4.5 s
    const std::string other = moov(mvhd(0, 1000, 7250));    // 7.25 s
    // The mvhd here is intact. It is the size 0 child after it that voids the box, so the head has
    // a candidate that yields nothing.
    const std::string broken = moov(mvhd(0, 1000, 1000) + raw_box(0, "free", ""));
    // A length of 0 stands for the end of the furthest piece.
    struct Case {
        const char* name;
        std::uint64_t length;
        std::vector<std::pair<std::uint64_t, std::string>> pieces;
        std::optional<double> want;
    };
    const std::uint64_t big = 80 * kMiB;
    // The claim is 8 bytes over 64 MiB yet fits inside the 80 MiB file, so it is the size limit
    // and not the end of the file that rules this box out.
    const std::string huge_header = raw_box(static_cast<std::uint32_t>(64 * kMiB + 8), "moov", mvhd(0, 1000, 1000));
    // In a 20 MiB file the tail window starts at 16 MiB. A box placed there is found, but 4 bytes
    // earlier its type text falls at window offset 0 with no size field in view. The straddling
    // box starts 100 bytes before the head window ends, so the last 16 of its 116 bytes lie
    // outside. The size-1 header 12 bytes from the end lacks the 16 it needs, which ends the tail
    // search before it reaches the good box.
    const Case cases[] = {
        {"faststart", 0, {{0, ftyp() + good + mdat_of(1000)}}, 4.5},
        {"moov at the end of a small file", 0, {{0, ftyp() + mdat_of(1000) + good}}, 4.5},
        {"moov at the end beyond the head", 10 * kMiB, {{10 * kMiB - good.size(), good}}, 4.5},
        {"moov straddling the head window", kWindow + 5000, {{kWindow - 100, good + std::string(3000, '\0')}}, 4.5},
        {"moov at the tail window's first byte", 20 * kMiB, {{16 * kMiB, good}}, 4.5},
        {"moov size field just before the tail window", 20 * kMiB, {{16 * kMiB - 4, good}}, std::nullopt},
        {"moov over 64 MiB in the head: the tail answers", big, {{0, huge_header}, {big - other.size(), other}}, 7.25},
        {"moov over 64 MiB and nothing else", big, {{0, huge_header}}, std::nullopt},
        {"moov claiming 2^63 bytes, tail answers", 10 * kMiB,
         {{0, raw_box(1, "moov", be64(1ull << 63))}, {10 * kMiB - other.size(), other}}, 7.25},
        {"moov claiming 2^64-1 bytes", 1000, {{0, raw_box(1, "moov", be64(~0ull))}}, std::nullopt},
        {"moov reaching past the end in the tail", 10 * kMiB, {{10 * kMiB - 20, raw_box(64, "moov", "")}}, std::nullopt},
        {"malformed moov in the head: the tail is not tried", 10 * kMiB,
         {{0, ftyp() + broken}, {10 * kMiB - good.size(), good}}, std::nullopt},
        {"size-1 header at the tail window's end", 10 * kMiB,
         {{10 * kMiB - 200, good}, {10 * kMiB - 12, raw_box(1, "moov", "")}}, std::nullopt},
        {"64-bit moov header at the end", 6 * kMiB, {{6 * kMiB - 200, box64("moov", mvhd(1, 1000, 3000))}}, 3.0},
        {"no moov", 5 * kMiB, {{0, ftyp()}}, std::nullopt},
        {"16 bytes", 0, {{0, std::string(16, '\0')}}, std::nullopt},
        {"10 bytes", 0, {{0, std::string("\0\0\0\x0amoov\0\0", 10)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::path path = dir / "case.mp4";
        std::uint64_t length = c.length;
        if (length == 0)
            for (const auto& [offset, bytes] : c.pieces) length = std::max<std::uint64_t>(length, offset + bytes.size());
        write_sparse(path, length, c.pieces);
        EXPECT_EQ(mp4_duration_seconds(path), c.want) << c.name;
    }
}

TEST(Mp4File, NonFilesGiveNothingAndNothingIsModified) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    write_file(dir / "empty.mp4", "");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // reader that opened it that way would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    for (const char* name : {"missing.mp4", "folder", "empty.mp4", "fifo.mp4"})
        EXPECT_EQ(mp4_duration_seconds(dir / name), std::nullopt) << name;

    const std::string content = ftyp() + moov(mvhd(0, 1000, 1234));
    write_file(dir / "ro.mp4", content);
    // With only the owner's read bit set, an ordinary user cannot open the file for writing, so a
    // reader asking for more than read access would give no duration.
    fs::permissions(dir / "ro.mp4", fs::perms::owner_read);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "ro.mp4").c_str(), &before), 0);
    EXPECT_EQ(mp4_duration_seconds(dir / "ro.mp4"), 1.234);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "ro.mp4").c_str(), &after), 0);
    // Only the modification time is compared, since a plain read may change the access time.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(test::read_file(dir / "ro.mp4"), content);
}

// --- Files made by the real ffmpeg ----------------------------------------------------

std::uint64_t first_moov_offset(const fs::path& path) {
    std::string bytes = test::read_file(path);
    return bytes.find("moov");
}

TEST(Mp4File, RealFilesMatchFfprobeToTheMillisecond) {
    // Noise keeps the video from compressing, so the file is several windows long. These
    // two large files live in the test's own folder, removed when the test ends.
    TempDir dir;
    auto noisy = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=25:duration=2,noise=alls=60:allf=t",
                                      "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-c:v", "mpeg4", "-q:v", "2",
                                      "-c:a", "aac"};
        // The extra options must come before the output path, because ffmpeg applies options to
        // the file named after them.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((dir / name).string());
        test::run_ffmpeg(args);
        return dir / name;
    };
    auto at_end = noisy("moov_at_end.mp4", {});
    auto faststart = noisy("faststart.mp4", {"-movflags", "+faststart"});
    auto quicktime = make_clip("mp4_quicktime", 1.5, "mov");
    auto small = make_clip("mp4_small", 1.0, "mp4");
    auto fragmented =
        make_clip("mp4_fragmented", 2.0, "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-movflags", "frag_keyframe"});

    // In a file longer than two windows the head and tail searches do not overlap, and a moov past
    // the first window can be reached only through the tail. These checks keep a smaller encode
    // from turning both files into easy cases unnoticed.
    ASSERT_GT(fs::file_size(at_end), 2 * kWindow);
    EXPECT_GT(first_moov_offset(at_end), kWindow);
    EXPECT_LT(first_moov_offset(faststart), 100u);

    for (const auto& path : {at_end, faststart, quicktime, small, fragmented}) {
        auto got = mp4_duration_seconds(path);
        ASSERT_TRUE(got.has_value()) << path;
        EXPECT_NEAR(*got, test::ffprobe_duration(path), 0.001) << path;
    }
}

// ffmpeg's empty_moov output leaves every duration in the moov at 0 (it writes no mehd):
// the reader must answer nothing so the callers ask ffmpeg.
TEST(Mp4File, EmptyMoovFragmentsGiveNothing) {
    auto path = make_clip("mp4_empty_moov", 1.0, "mp4",
                          {"-c:v", "libx264", "-preset", "ultrafast", "-movflags", "frag_keyframe+empty_moov"});
    EXPECT_EQ(mp4_duration_seconds(path), std::nullopt);
}

// The same layout as a fragmented file written by a muxer that does fill in mehd (version 1).
TEST(Mp4File, FragmentedWithMehdVersionOne) {
    TempDir dir;
    std::string trex = box("trex", version_flags(0) + be32(1) + be32(1) + be32(0) + be32(0) + be32(0));
    // The mvhd and tkhd durations are 0, so mehd has to answer. Its value, 8589935092, needs more
    // than 32 bits: a reader keeping only the low half would see 500 and report 0.5 seconds
    // instead of 8589935.092.
    std::string head = ftyp() + moov(mvhd(0, 1000, 0) + trak(tkhd(0, 0)) + mvex(mehd(1, (1ull << 33) + 500) + trex));
    std::string fragment = box("moof", box("mfhd", version_flags(0) + be32(1))) + mdat_of(4096);
    write_file(dir / "frag.mp4", head + fragment + fragment);
    auto got = mp4_duration_seconds(dir / "frag.mp4");
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(*got, static_cast<double>((1ull << 33) + 500) / 1000.0);
}

}  // namespace
}  // namespace mavrix
