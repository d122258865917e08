/*
 * Rebuilds an MP4 moov box for a new place in the file, so that its chunk offsets still point at
 * the same media data. Rewriter walks the box tree recursively: containers are descended into,
 * offset tables are recomputed through moved_offset, and other boxes are copied byte for byte,
 * apart from the optional hvc1 renaming. The shift depends on the size of the new index, which
 * itself depends on how wide the offsets become, so rewrite_index_box repeats the walk until the
 * assumed and produced sizes match. The input is only read; each round builds a fresh output. A
 * separate scan tells whether the index belongs to a fragmented file.
 */
#include "convert/planning/index_box.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "probe/mp4_box.hpp"

namespace mavrix {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kMalformed = "Impossibile spostare l'indice del file: struttura MP4 non valida";

// The boxes whose children hold chunk offsets or sample entries.
constexpr std::array<std::string_view, 5> kIndexParents{"moov", "trak", "mdia", "minf", "stbl"};

bool is_container(const std::uint8_t* type) {
    for (auto c : kIndexParents)
        if (mp4::type_is(type, c)) return true;
    return false;
}

// A 16-byte header stores 1 in the 32-bit size field, which tells readers that the real size
// follows the type as 64 bits. With an 8-byte header the size is cut to 32 bits, so callers must
// check that it fits.
void append_header(Bytes& out, std::uint64_t header_length, std::uint64_t size, const std::uint8_t* type) {
    const std::size_t at = out.size();
    out.resize(at + header_length);
    if (header_length == 16) {
        mp4::put_be32(out.data() + at, 1);
        mp4::put_be64(out.data() + at + 8, size);
    } else {
        mp4::put_be32(out.data() + at, static_cast<std::uint32_t>(size));
    }
    std::memcpy(out.data() + at + 4, type, 4);
}

// Each "hev1" entry of an stsd payload (already copied) renamed "hvc1". Its hvcC stays as it
// is, as in ffmpeg's stream copy with the tag: the parameter sets may also be in the samples.
Result<void> tag_hvc1_entries(std::uint8_t* p, std::uint64_t len) {
    if (len < 8) return fail(std::string(kMalformed));
    // The entries start after four bytes of version and flags and four of entry count.
    std::uint64_t off = 8;
    for (std::uint32_t n = mp4::be32(p + 4); n > 0 && len - off >= 8; --n) {
        auto h = mp4::read_box_header(p + off, len - off);
        const std::uint64_t size = h && h->size == 0 ? len - off : (h ? h->size : 0);
        if (!h || size > len - off) return fail(std::string(kMalformed));
        std::uint8_t* entry = p + off;
        // Both names are four bytes long, so the renaming changes no box size and moves no offset.
        if (mp4::type_is(entry + 4, "hev1")) std::memcpy(entry + 4, "hvc1", 4);
        off += size;
    }
    return {};
}

struct Rewriter {
    IndexPlace place;
    // The index size assumed for this round; the offsets written are right only if the output ends
    // up exactly this long.
    std::uint64_t new_size;
    bool hvc1_tag;

    // One child box at p (len bytes: header and payload), appended to out.
    Result<void> box(const std::uint8_t* p, std::uint64_t len, const mp4::BoxHeader& h, Bytes& out) const {
        const std::uint8_t* type = p + 4;
        const std::uint8_t* payload = p + h.length;
        const std::uint64_t payload_len = len - h.length;
        if (is_container(type)) return container(p, h, payload, payload_len, out);
        if (mp4::type_is(type, "stco") || mp4::type_is(type, "co64")) return offsets(type, payload, payload_len, out);
        out.insert(out.end(), p, p + len);
        // The renaming works on the copy just appended, whose payload is the last payload_len
        // bytes of out.
        if (hvc1_tag && mp4::type_is(type, "stsd")) return tag_hvc1_entries(out.data() + out.size() - payload_len, payload_len);
        return {};
    }

    // A container with its children rewritten; its header keeps its length, with the new size.
    Result<void> container(const std::uint8_t* p, const mp4::BoxHeader& h, const std::uint8_t* payload,
                           std::uint64_t payload_len, Bytes& out) const {
        // A position is kept rather than a pointer, because appending the children may reallocate
        // out. The header goes in with size 0 and is patched once the children's length is known.
        const std::size_t at = out.size();
        append_header(out, h.length, 0, p + 4);
        if (auto ok = children(payload, payload_len, out); !ok) return ok;
        const std::uint64_t size = out.size() - at;
        if (h.length == 8 && size > std::numeric_limits<std::uint32_t>::max())
            return fail("Impossibile spostare l'indice del file: indice troppo grande");
        if (h.length == 16)
            mp4::put_be64(out.data() + at + 8, size);
        else
            mp4::put_be32(out.data() + at, static_cast<std::uint32_t>(size));
        return {};
    }

    Result<void> children(const std::uint8_t* p, std::uint64_t len, Bytes& out) const {
        std::uint64_t off = 0;
        // A tail shorter than a header (a 32-bit zero some writers end a list with) stays as it is.
        while (len - off >= 8) {
            auto h = mp4::read_box_header(p + off, len - off);
            if (!h) return fail(std::string(kMalformed));
            // A size of 0 means that the box runs to the end of its parent, so it is resolved here
            // and box always gets a real length.
            const std::uint64_t size = h->size == 0 ? len - off : h->size;
            if (size > len - off) return fail(std::string(kMalformed));
            if (auto ok = box(p + off, size, {size, h->length}, out); !ok) return ok;
            off += size;
        }
        out.insert(out.end(), p + off, p + len);
        return {};
    }

    // A chunk offset table (stco or co64) with its offsets moved; an stco becomes a co64 when one
    // of them no longer fits 32 bits.
    Result<void> offsets(const std::uint8_t* type, const std::uint8_t* p, std::uint64_t len, Bytes& out) const {
        if (len < 8) return fail(std::string(kMalformed));
        const std::uint64_t width = mp4::type_is(type, "co64") ? 8 : 4;
        const std::uint64_t count = mp4::be32(p + 4);
        // Dividing the room left avoids the overflow that count * width could cause, and bounds
        // the allocation below: 20 bytes of stco payload hold at most (20 - 8) / 4 = 3 entries.
        if (count > (len - 8) / width) return fail(std::string(kMalformed));
        std::vector<std::uint64_t> moved(count);
        bool wide = width == 8;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* e = p + 8 + i * width;
            auto to = moved_offset(place, new_size, width == 8 ? mp4::be64(e) : mp4::be32(e));
            if (!to) return fail(std::string(kMalformed));
            moved[i] = *to;
            wide = wide || *to > std::numeric_limits<std::uint32_t>::max();
        }
        const std::uint64_t entry = wide ? 8 : 4;
        // The 16 is the 8-byte box header plus version, flags and count. Three entries take 28
        // bytes as stco and 40 as co64.
        const std::uint64_t size = 16 + count * entry;
        if (size > std::numeric_limits<std::uint32_t>::max())
            return fail("Impossibile spostare l'indice del file: indice troppo grande");
        const std::uint8_t* new_type = reinterpret_cast<const std::uint8_t*>(wide ? "co64" : "stco");
        append_header(out, 8, size, new_type);
        out.insert(out.end(), p, p + 8);  // version, flags, count
        const std::size_t at = out.size();
        out.resize(at + count * entry);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (wide)
                mp4::put_be64(out.data() + at + i * 8, moved[i]);
            else
                mp4::put_be32(out.data() + at + i * 4, static_cast<std::uint32_t>(moved[i]));
        }
        return {};
    }
};

}  // namespace

// Offsets before the insertion point stay, those between it and the old index grow by new_size,
// and those past the old index shift by the difference in size. An offset inside the old index
// gives nothing, as no media data can lie there. With insert_at 32, old_start 1000, old_size 200
// and new_size 220, offset 20 stays 20, 500 becomes 720, 1300 becomes 1320 and 1100 fails.
std::optional<std::uint64_t> moved_offset(const IndexPlace& place, std::uint64_t new_size, std::uint64_t offset) {
    const std::uint64_t old_end = mp4::sat_add(place.old_start, place.old_size);
    std::uint64_t to = offset;
    if (offset >= place.insert_at && offset < place.old_start) {
        if (__builtin_add_overflow(offset, new_size, &to)) return std::nullopt;
    } else if (offset >= old_end) {
        if (__builtin_add_overflow(offset, new_size, &to)) return std::nullopt;
        to -= place.old_size;
    } else if (offset >= place.old_start) {
        return std::nullopt;
    }
    return to;
}

Result<std::vector<std::uint8_t>> rewrite_index_box(std::span<const std::uint8_t> moov, const IndexPlace& place,
                                                     bool hvc1_tag) {
    auto h = mp4::read_box_header(moov.data(), moov.size());
    // The span must hold exactly one whole moov box, with nothing after it.
    if (!h || !mp4::type_is(moov.data() + 4, "moov") || (h->size != 0 && h->size != moov.size()))
        return fail(std::string(kMalformed));
    // Widened tables make the index larger, which moves the data further: again until the size holds.
    std::uint64_t size = moov.size();
    // If a 1000-byte index has one stco of 10 entries that must widen, the first round yields 1040
    // bytes; the second assumes 1040, yields 1040 and is returned. Sizes that have not settled
    // after eight rounds are an error, since the offsets would be wrong.
    for (int round = 0; round < 8; ++round) {
        Rewriter r{place, size, hvc1_tag};
        Bytes out;
        out.reserve(moov.size());
        if (auto ok = r.box(moov.data(), moov.size(), {moov.size(), h->length}, out); !ok) return fail(ok.error());
        if (out.size() == size) return out;
        size = out.size();
    }
    return fail(std::string(kMalformed));
}

// Looks for an mvex box, which announces movie fragments, among the direct children of moov. A
// malformed box ends the scan with false, so false does not prove that the index is well formed.
bool index_is_fragmented(std::span<const std::uint8_t> moov) {
    auto h = mp4::read_box_header(moov.data(), moov.size());
    if (!h) return false;
    std::uint64_t off = h->length;
    while (off < moov.size()) {
        auto c = mp4::read_box_header(moov.data() + off, moov.size() - off);
        if (!c) return false;
        if (mp4::type_is(moov.data() + off + 4, "mvex")) return true;
        if (c->size == 0 || c->size > moov.size() - off) return false;
        off += c->size;
    }
    return false;
}

}  // namespace mavrix
