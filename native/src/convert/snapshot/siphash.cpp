/*
 * Computes SipHash with one shared core whose round counts are parameters. The key seeds four
 * 64-bit words, the input is mixed in eight bytes at a time, and a closing word carrying the
 * length precedes the final rounds that yield the result.
 */
#include "convert/snapshot/siphash.hpp"

#include <bit>

namespace mavrix {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    explicit SipState(SipKey key)
        : v0(key.k0 ^ 0x736f6d6570736575ULL),
          v1(key.k1 ^ 0x646f72616e646f6dULL),
          v2(key.k0 ^ 0x6c7967656e657261ULL),
          v3(key.k1 ^ 0x7465646279746573ULL) {}

    void round() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }

    // The word enters v3 before the rounds and v0 after them; both halves are part of the
    // algorithm.
    void compress(std::uint64_t m, int rounds) {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= m;
    }
};

// Message words are little-endian whatever the host.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

std::uint64_t siphash(std::string_view bytes, SipKey key, int c_rounds, int d_rounds) {
    SipState s(key);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // For 11 bytes whole is 8: one full word, then three bytes at shifts 0, 8 and 16 under the
    // length 11 in bits 56 to 63. A multiple of 8 still gets a closing word.
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data + i), c_rounds);

    // Last word: the remaining bytes, with the length's low byte on top.
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
    for (std::size_t i = whole; i < size; ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
    s.compress(last, c_rounds);

    s.v2 ^= 0xff;
    for (int i = 0; i < d_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

// This result becomes part of snapshot file names, so changing it would leave existing cached
// frames unfound.
std::uint64_t siphash_1_3(std::string_view bytes, SipKey key) { return siphash(bytes, key, 1, 3); }
std::uint64_t siphash_2_4(std::string_view bytes, SipKey key) { return siphash(bytes, key, 2, 4); }

}  // namespace mavrix
