#pragma once
// "Velocità": how much time an encoder may spend per frame, as each encoder's own options say
// it, and which AV1 encoder goes first when time matters more than the last bit of size.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mavrix {

enum class EncoderSpeed { Fastest, Fast, Standard, Small };

// The request's names, fastest first.
inline constexpr std::array<std::string_view, 4> kEncoderSpeedNames{"fastest", "fast", "standard", "small"};

std::optional<EncoderSpeed> encoder_speed_from_name(std::string_view name);
std::string_view encoder_speed_name(EncoderSpeed speed);

// The option/value pairs a speed gives an encoder, in one pass or in each of two (a step an
// encoder cannot take in two passes has a stand-in); empty at Standard and for a name the
// table does not know.
std::span<const std::string_view> speed_arguments(std::string_view encoder, EncoderSpeed speed,
                                                  bool two_passes = false);

// The encoder's own arguments with the speed's: an option already among them takes the
// speed's value in its place, the others follow at the end.
void apply_speed(std::vector<std::string>& args, std::string_view encoder, EncoderSpeed speed, bool two_passes);

// The candidates in the order they are tried at this speed: at Fastest and Fast an encoder
// that is much quicker for its codec moves ahead, unless two passes are wanted and it cannot
// make them. Any other speed keeps the order given.
std::vector<std::string_view> speed_candidate_order(std::span<const std::string_view> candidates, EncoderSpeed speed,
                                                    bool two_passes_wanted);

}  // namespace mavrix
