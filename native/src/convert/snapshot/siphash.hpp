#pragma once
// SipHash over a byte string: the 1-3 variant keys the snapshot cache, the 2-4 variant
// exists to check the shared core against the published reference vectors.
#include <cstdint>
#include <string_view>

namespace mavrix {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

std::uint64_t siphash_1_3(std::string_view bytes, SipKey key = {});
std::uint64_t siphash_2_4(std::string_view bytes, SipKey key = {});

}  // namespace mavrix
