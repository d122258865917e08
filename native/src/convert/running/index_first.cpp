/*
 * Splits the move of an MP4 or MOV index into a planning step that only reads and a writing step
 * that only copies. plan_index_move walks the top-level boxes, decides whether a move is needed,
 * and loads and rewrites the index in memory. write_index_first then streams the finished file
 * around that index into the target, trusting the offsets and file size recorded in the plan, so
 * the finished file must not change between the two calls. Failures from either step carry the
 * same Italian prefix, followed by a system error or a fixed reason.
 */
#include "convert/running/index_first.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/text.hpp"
#include "probe/mp4_box.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// Checked before the index is loaded, because the whole box is held in memory (512 MiB at most).
constexpr std::uint64_t kMaxIndex = 512ull << 20;
// The most that is copied between two calls to go_on, so it bounds how long a cancel waits.
constexpr std::uint64_t kBlock = 8ull << 20;

std::string move_error(const std::string& what) { return "Impossibile spostare l'indice del file: " + what; }

std::string os_move_error(int error) { return move_error(os_error_text(error)); }

bool read_exact(int fd, std::uint64_t offset, std::uint8_t* into, std::uint64_t count) {
    while (count > 0) {
        ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // pread leaves errno alone at end of file, and callers build their message from errno,
            // so a short file is reported as EIO.
            if (got == 0) errno = EIO;
            return false;
        }
        into += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* from, std::uint64_t count) {
    while (count > 0) {
        ssize_t put = ::write(fd, from, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        count -= static_cast<std::uint64_t>(put);
    }
    return true;
}

struct TopBox {
    std::uint64_t offset;
    std::uint64_t size;
    char type[4];
};

// The top-level boxes of the file; a box that runs past the end is a failure.
Result<std::vector<TopBox>> top_boxes(int fd, std::uint64_t length) {
    std::vector<TopBox> boxes;
    std::uint64_t off = 0;
    while (off < length) {
        std::uint8_t head[16] = {};
        // The last box may be shorter than 16 bytes, so the read is limited to what the file still
        // holds.
        const std::uint64_t room = std::min<std::uint64_t>(16, length - off);
        if (!read_exact(fd, off, head, room)) return fail(os_move_error(errno));
        auto h = mp4::read_box_header(head, room);
        if (!h) return fail(move_error("struttura MP4 non valida"));
        // Size 0 means the box runs to the end of the file.
        const std::uint64_t size = h->size == 0 ? length - off : h->size;
        // Compared with the bytes left rather than by adding to off, so a huge declared size
        // cannot wrap around; off therefore never passes length.
        if (size > length - off) return fail(move_error("file troncato"));
        TopBox b{off, size, {}};
        std::memcpy(b.type, head + 4, 4);
        boxes.push_back(b);
        off += size;
    }
    return boxes;
}

// An ISO file starts with a box whose type is four printable characters and whose size fits the
// file; anything else (a Matroska file under an MP4 request, say) is not one to rewrite.
bool starts_like_iso_file(int fd, std::uint64_t length) {
    std::uint8_t head[16] = {};
    const std::uint64_t room = std::min<std::uint64_t>(16, length);
    // A read error also answers false here, so the planner reports nothing to move instead of a
    // failure.
    if (room < 8 || !read_exact(fd, 0, head, room)) return false;
    for (int i = 4; i < 8; ++i)
        if (head[i] < 0x20 || head[i] > 0x7e) return false;
    auto h = mp4::read_box_header(head, room);
    return h && (h->size == 0 || h->size <= length);
}

// Compares exactly four bytes, so type must have at least four characters.
bool named(const TopBox& b, std::string_view type) { return std::memcmp(b.type, type.data(), 4) == 0; }

// Copies [from, from + count) of src to the end of dst, block by block, asking go_on between blocks.
Result<void> copy_range(int src, int dst, std::uint64_t from, std::uint64_t count,
                        const std::function<Result<void>()>& go_on) {
    // Once the kernel copy is refused, the rest of this call uses plain reads and writes; the next
    // call tries it again.
    bool kernel_copy = true;
    std::vector<std::uint8_t> buffer;
    while (count > 0) {
        if (auto ok = go_on(); !ok) return ok;
        const std::uint64_t block = std::min(count, kBlock);
        if (kernel_copy) {
            loff_t in = static_cast<loff_t>(from);
            // The source offset is explicit, while the null one makes dst's own position advance,
            // as write does. A switch to the fallback midway thus continues where the last block
            // ended.
            ssize_t moved = ::copy_file_range(src, &in, dst, nullptr, block, 0);
            if (moved > 0) {
                from += static_cast<std::uint64_t>(moved);
                count -= static_cast<std::uint64_t>(moved);
                continue;
            }
            if (moved < 0 && errno == EINTR) continue;
            if (moved == 0) return fail(move_error("file troncato"));
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
                return fail(os_move_error(errno));
            kernel_copy = false;  // file systems without it: plain reads and writes
        }
        buffer.resize(block);
        if (!read_exact(src, from, buffer.data(), block) || !write_all(dst, buffer.data(), block))
            return fail(os_move_error(errno));
        from += block;
        count -= block;
    }
    return {};
}

}  // namespace

bool wants_index_first(std::string_view container) { return container == "mp4" || container == "mov"; }

Result<std::optional<IndexMove>> plan_index_move(const fs::path& finished, bool hvc1_tag) {
    UniqueFd fd(::open(finished.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return fail(os_move_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_move_error(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (!starts_like_iso_file(fd.get(), length)) return std::optional<IndexMove>{};
    auto boxes = top_boxes(fd.get(), length);
    if (!boxes) return fail(boxes.error());

    const TopBox* moov = nullptr;
    const TopBox* mdat = nullptr;
    for (const auto& b : *boxes) {
        if (named(b, "moof")) return std::optional<IndexMove>{};
        // The first media box is kept, since the index has to come before all of them.
        if (named(b, "mdat") && !mdat) mdat = &b;
        if (named(b, "moov")) {
            if (moov) return fail(move_error("struttura MP4 non valida"));
            moov = &b;
        }
    }
    if (!moov || !mdat) return std::optional<IndexMove>{};
    const bool first = moov->offset < mdat->offset;
    // An index already in front is still rewritten when the hvc1 tag is asked for.
    if (first && !hvc1_tag) return std::optional<IndexMove>{};
    if (moov->size > kMaxIndex) return fail(move_error("indice troppo grande"));

    std::vector<std::uint8_t> index(moov->size);
    if (!read_exact(fd.get(), moov->offset, index.data(), index.size())) return fail(os_move_error(errno));
    if (index_is_fragmented(index)) return std::optional<IndexMove>{};
    // With mdat at 32 and a 200-byte moov at 1032, the place is {32, 1032, 200}; with moov already
    // first at 32, it is {32, 32, 200}.
    IndexPlace place{first ? moov->offset : mdat->offset, moov->offset, moov->size};
    auto rewritten = rewrite_index_box(index, place, hvc1_tag);
    if (!rewritten) return fail(rewritten.error());
    return std::optional<IndexMove>{IndexMove{place, std::move(*rewritten), length}};
}

Result<void> write_index_first(const IndexMove& move, const fs::path& finished, const fs::path& target,
                               const std::function<Result<void>()>& go_on) {
    UniqueFd src(::open(finished.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!src.valid()) return fail(os_move_error(errno));
    // Without O_CREAT the target must already exist, and O_NOFOLLOW refuses a symbolic link in its
    // place.
    UniqueFd dst(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!dst.valid()) return fail(os_move_error(errno));
    const IndexPlace& p = move.place;
    const std::uint64_t old_end = p.old_start + p.old_size;
    // Keeps the subtraction for the tail below from wrapping around.
    if (old_end > move.file_size) return fail(move_error("file troncato"));
    if (auto ok = copy_range(src.get(), dst.get(), 0, p.insert_at, go_on); !ok) return ok;
    // The index goes out in one piece with no check inside it, so go_on is asked just before.
    if (auto ok = go_on(); !ok) return ok;
    if (!write_all(dst.get(), move.index.data(), move.index.size())) return fail(os_move_error(errno));
    // For {32, 1032, 200} this copies the 1000 bytes from 32 to 1032, then the tail from 1232.
    // When the index was already first, the count is 0 and nothing is copied here.
    if (auto ok = copy_range(src.get(), dst.get(), p.insert_at, p.old_start - p.insert_at, go_on); !ok) return ok;
    if (auto ok = copy_range(src.get(), dst.get(), old_end, move.file_size - old_end, go_on); !ok) return ok;
    // Closed by hand because a delayed write error may only show up at close, and it must fail the
    // move before the caller uses the target.
    if (::close(dst.release()) != 0) return fail(os_move_error(errno));
    return {};
}

}  // namespace mavrix
