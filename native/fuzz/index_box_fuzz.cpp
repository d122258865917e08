// The index rewriting for the move to the front of the file: any bytes as the index, with the
// place and the tag taken from the first bytes. A rewritten index must be one whole box whose
// header tells its length, and rewriting it again in place must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "convert/planning/index_box.hpp"

namespace {

std::uint64_t be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mavrix;
    if (size < 9) return 0;
    const bool hvc1 = data[0] & 1;
    const std::uint64_t insert_at = be(data + 1, 4);
    const std::uint64_t old_start = insert_at + be(data + 5, 4);
    std::span<const std::uint8_t> moov(data + 9, size - 9);
    auto out = rewrite_index_box(moov, {insert_at, old_start, moov.size()}, hvc1);
    if (!out) return 0;
    const std::uint64_t told = be(out->data(), 4) == 1 ? be(out->data() + 8, 8) : be(out->data(), 4);
    if (told != out->size() || std::memcmp(out->data() + 4, "moov", 4) != 0) std::abort();
    // In place, after everything it points at: the offsets and the entries stay as they are.
    auto again = rewrite_index_box(*out, {~0ull - out->size(), ~0ull - out->size(), out->size()}, hvc1);
    if (again && *again != *out) std::abort();
    return 0;
}
