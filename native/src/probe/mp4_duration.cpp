#include "probe/mp4_duration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "probe/mp4_box.hpp"

namespace mavrix {

namespace {

constexpr std::uint64_t kWindow = 4ull << 20;
constexpr std::uint64_t kMaxMoov = 64ull << 20;
constexpr std::uint64_t kSmallestFile = 16;

using mp4::be32;
using mp4::be64;
using mp4::sat_add;
using mp4::type_is;

// --- The candidate search ---------------------------------------------------------

enum class Verdict { Skip, Answer, End };

// Judges the "moov" at offset i as the type of a box starting 4 bytes earlier.
Verdict judge(const std::uint8_t* buf, std::size_t n, std::size_t i, Mp4Candidate& out) {
    if (i < 4) return Verdict::Skip;
    std::uint32_t size = be32(buf + i - 4);
    if (size == 0) return Verdict::Skip;
    if (size == 1) {
        if (i + 12 > n) return Verdict::End;
        std::uint64_t large = be64(buf + i + 4);
        if (large < 16) return Verdict::Skip;
        out = {i - 4, large};
        return Verdict::Answer;
    }
    if (size < 8) return Verdict::Skip;
    out = {i - 4, size};
    return Verdict::Answer;
}

// Visits every offset of "moov" in the buffer (n >= 4), in increasing or decreasing order,
// until visit returns true. Sixteen offsets are tested at once: the windows fill media
// data, and a byte-by-byte search would cost more than reading them.
template <class Visit>
void for_each_moov(const std::uint8_t* buf, std::size_t n, bool from_end, Visit visit) {
    using Lanes = std::uint8_t __attribute__((vector_size(16)));
    const std::size_t last = n - 4;             // the last offset a "moov" can start at
    const std::size_t blocks = (last + 1) / 16;  // whole blocks of offsets; their bytes lie inside the buffer
    auto load = [&](std::size_t at) {
        Lanes v;
        std::memcpy(&v, buf + at, sizeof v);
        return v;
    };
    // Lane k is non-zero when "moov" starts at block_start + k.
    auto block_hits = [&](std::size_t start, std::uint8_t (&hits)[16]) {
        Lanes m = (load(start) == 'm') & (load(start + 1) == 'o') & (load(start + 2) == 'o') & (load(start + 3) == 'v');
        std::memcpy(hits, &m, sizeof hits);
        std::uint64_t halves[2];
        std::memcpy(halves, &m, sizeof halves);
        return (halves[0] | halves[1]) != 0;
    };
    auto at = [&](std::size_t i) { return type_is(buf + i, "moov") && visit(i); };
    std::uint8_t hits[16];
    if (!from_end) {
        for (std::size_t b = 0; b < blocks; ++b)
            if (block_hits(b * 16, hits))
                for (std::size_t k = 0; k < 16; ++k)
                    if (hits[k] && visit(b * 16 + k)) return;
        for (std::size_t i = blocks * 16; i <= last; ++i)
            if (at(i)) return;
        return;
    }
    for (std::size_t i = last + 1; i-- > blocks * 16;)
        if (at(i)) return;
    for (std::size_t b = blocks; b-- > 0;)
        if (block_hits(b * 16, hits))
            for (std::size_t k = 16; k-- > 0;)
                if (hits[k] && visit(b * 16 + k)) return;
}

// --- The walk of the moov box ------------------------------------------------------

struct Header {
    std::uint64_t size;
    std::uint64_t length;  // 8, or 16 with the 64-bit size
};

enum class HeaderRead { Ok, Fatal };

// Reads a child header at p with `room` bytes available (at least 8). Size 0, or size 1
// without room for the 64-bit size, is fatal to the whole result.
HeaderRead read_header(const std::uint8_t* p, std::uint64_t room, Header& h) {
    std::uint32_t size = be32(p);
    if (size == 0) return HeaderRead::Fatal;
    if (size == 1) {
        if (room < 16) return HeaderRead::Fatal;
        h = {be64(p + 8), 16};
    } else {
        h = {size, 8};
    }
    return HeaderRead::Ok;
}

struct Gathered {
    bool mvhd_seen = false;
    std::uint64_t timescale = 0;
    std::uint64_t mvhd_duration = 0;
    bool mehd_seen = false;
    std::uint64_t mehd_duration = 0;
    bool tkhd_seen = false;
    std::uint64_t tkhd_max = 0;
};

void read_mvhd(const std::uint8_t* p, std::uint64_t len, Gathered& g) {
    if (len < 4) return;
    if (p[0] == 0 && len >= 20) {
        g.timescale = be32(p + 12);
        g.mvhd_duration = be32(p + 16);
    } else if (p[0] == 1 && len >= 32) {
        g.timescale = be32(p + 20);
        g.mvhd_duration = be64(p + 24);
    } else {
        return;
    }
    g.mvhd_seen = true;
}

void read_tkhd(const std::uint8_t* p, std::uint64_t len, Gathered& g) {
    if (len < 4) return;
    std::uint64_t duration = 0;
    if (p[0] == 0 && len >= 24)
        duration = be32(p + 20);
    else if (p[0] == 1 && len >= 36)
        duration = be64(p + 28);
    else
        return;
    if (!g.tkhd_seen || duration > g.tkhd_max) g.tkhd_max = duration;
    g.tkhd_seen = true;
}

void read_mehd(const std::uint8_t* p, std::uint64_t len, Gathered& g) {
    g.mehd_seen = false;
    if (len < 8) return;
    if (p[0] == 0) {
        g.mehd_duration = be32(p + 4);
    } else if (p[0] == 1 && len >= 12) {
        g.mehd_duration = be64(p + 4);
    } else {
        return;
    }
    g.mehd_seen = true;
}

using PayloadReader = void (*)(const std::uint8_t*, std::uint64_t, Gathered&);

// Walks the children of a trak or mvex payload up to the first child of type `wanted`,
// which `read` handles. False when a header is fatal to the whole result.
bool walk_container(const std::uint8_t* p, std::uint64_t len, std::string_view wanted, PayloadReader read,
                    Gathered& g) {
    std::uint64_t off = 0;
    while (len - off >= 8) {
        Header h{};
        if (read_header(p + off, len - off, h) == HeaderRead::Fatal) return false;
        if (h.size < h.length) return true;
        std::uint64_t end = sat_add(off, h.size);
        if (end > len) return true;
        if (type_is(p + off + 4, wanted)) {
            read(p + off + h.length, end - off - h.length, g);
            return true;
        }
        off = end;
    }
    return true;
}

}  // namespace

std::optional<Mp4Candidate> mp4_find_moov_in_buf(const std::uint8_t* buf, std::size_t len, bool from_end) {
    if (buf == nullptr || len < 8) return std::nullopt;
    Mp4Candidate found{};
    std::optional<Mp4Candidate> answer;
    for_each_moov(buf, len, from_end, [&](std::size_t i) {
        switch (judge(buf, len, i, found)) {
            case Verdict::Answer: answer = found; return true;
            case Verdict::End: return true;
            case Verdict::Skip: return false;
        }
        return true;
    });
    return answer;
}

std::optional<double> mp4_duration_from_moov(const std::uint8_t* box, std::size_t len) {
    if (box == nullptr || len < 8) return std::nullopt;
    const std::uint64_t n = len;
    std::uint32_t size32 = be32(box);
    Header top{};
    if (size32 == 0) return std::nullopt;
    if (size32 == 1) {
        if (n < 16) return std::nullopt;
        top = {be64(box + 8), 16};
    } else {
        top = {size32, 8};
    }
    if (!type_is(box + 4, "moov") || top.size != n || top.length >= n || top.length + 8 > n) return std::nullopt;

    Gathered g;
    std::uint64_t o = top.length;
    while (true) {
        Header h{};
        if (read_header(box + o, n - o, h) == HeaderRead::Fatal) return std::nullopt;
        if (h.size < h.length) return std::nullopt;
        std::uint64_t e = sat_add(o, h.size);
        if (e > n) break;
        const std::uint8_t* payload = box + o + h.length;
        std::uint64_t payload_len = e - o - h.length;
        const std::uint8_t* type = box + o + 4;
        if (type_is(type, "mvhd")) {
            read_mvhd(payload, payload_len, g);
        } else if (type_is(type, "trak")) {
            if (!walk_container(payload, payload_len, "tkhd", &read_tkhd, g)) return std::nullopt;
        } else if (type_is(type, "mvex")) {
            if (!walk_container(payload, payload_len, "mehd", &read_mehd, g)) return std::nullopt;
        }
        if (sat_add(e, 8) > n) break;
        o = e;
    }

    if (!g.mvhd_seen || g.timescale == 0) return std::nullopt;
    std::uint64_t units = 0;
    if (g.mvhd_duration != 0)
        units = g.mvhd_duration;
    else if (g.mehd_seen && g.mehd_duration != 0)
        units = g.mehd_duration;
    else if (g.tkhd_seen && g.tkhd_max != 0)
        units = g.tkhd_max;
    else
        return std::nullopt;
    return static_cast<double>(units) / static_cast<double>(g.timescale);
}

namespace {

// An open file descriptor, closed when dropped.
class FileReader {
public:
    explicit FileReader(const std::filesystem::path& path)
        // O_NONBLOCK: opening a FIFO must not wait for a writer (its length is 0 anyway).
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
    ~FileReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool is_open() const { return fd_ >= 0; }

    std::optional<std::uint64_t> length() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Reads exactly count bytes at offset (positioned reads: one seek and read in a call).
    bool read_exact(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) const {
        while (count > 0) {
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
            ssize_t got = ::pread(fd_, into, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            into += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

std::unique_ptr<std::uint8_t[]> buffer_of(std::uint64_t size) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
}

// The duration from a candidate found at start (window-relative) in a window read at
// window_offset: from the window's bytes when the box lies inside it, else read on its own.
std::optional<double> duration_from_candidate(const FileReader& file, const std::uint8_t* window,
                                              std::uint64_t window_len, std::uint64_t window_offset,
                                              const Mp4Candidate& c) {
    if (sat_add(c.start, c.size) <= window_len)
        return mp4_duration_from_moov(window + c.start, static_cast<std::size_t>(c.size));
    auto box = buffer_of(c.size);
    if (!file.read_exact(sat_add(window_offset, c.start), box.get(), c.size)) return std::nullopt;
    return mp4_duration_from_moov(box.get(), static_cast<std::size_t>(c.size));
}

}  // namespace

std::optional<double> mp4_duration_seconds(const std::filesystem::path& path) {
    return mp4_duration_seconds_with_limits(path, kWindow, kMaxMoov);
}

std::optional<double> mp4_duration_seconds_with_limits(const std::filesystem::path& path, std::uint64_t window,
                                                       std::uint64_t max_moov) {
    FileReader file(path);
    if (!file.is_open()) return std::nullopt;
    auto length = file.length();
    if (!length || *length < kSmallestFile) return std::nullopt;
    const std::uint64_t L = *length;
    const std::uint64_t W = L < window ? L : window;

    auto buf = buffer_of(W);
    if (!file.read_exact(0, buf.get(), W)) return std::nullopt;
    auto head = mp4_find_moov_in_buf(buf.get(), static_cast<std::size_t>(W), false);
    if (head && head->size <= max_moov && sat_add(head->start, head->size) <= L)
        return duration_from_candidate(file, buf.get(), W, 0, *head);

    const std::uint64_t T = L - W;
    // When the file fits in one window the tail is the head already in memory.
    if (T != 0 && !file.read_exact(T, buf.get(), W)) return std::nullopt;
    auto tail = mp4_find_moov_in_buf(buf.get(), static_cast<std::size_t>(W), true);
    if (!tail || tail->size > max_moov || sat_add(sat_add(T, tail->start), tail->size) > L) return std::nullopt;
    return duration_from_candidate(file, buf.get(), W, T, *tail);
}

}  // namespace mavrix
