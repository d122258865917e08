#pragma once
// Common ffmpeg builds list NVENC, QSV and AMF encoders, and the cuda or qsv decoding
// methods, on machines without such hardware; a one-frame test tells which can start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/encoder_speed.hpp"
#include "tools/process.hpp"

namespace mavrix {

// ffmpeg encoding one black frame from a lavfi source with the encoder, output discarded. With
// a picture chain, the frame goes through it first, as the real pass's frames do before the
// upload (a 10-bit layout, tone-mapping, deinterlacing).
ProcessCommand hardware_test_command(const std::string& ffmpeg_path, const std::string& encoder,
                                     const std::optional<std::string>& picture_chain = std::nullopt);

// Each check below fails only with the deadline's text, when the test did not end in time
// (such a test is not remembered). A verdict is kept in the capability cache, keyed by the
// ffmpeg binary's identity and the GPU device nodes the machine has.

// Whether the test encode succeeds.
Result<bool> hardware_encoder_works(const std::string& ffmpeg_path, const std::string& encoder,
                                   const std::optional<std::string>& picture_chain = std::nullopt);

// The encoder that pick_video_encoder chooses for (hw, vcodec) among the listed encoders once
// the hardware ones whose test encode fails are left out, else the software one for the codec
// (hw "none"). The candidates are tried in their order; the first that works ends the search,
// so the ones after it are never tested. The speed may put a quicker encoder first
// (speed_candidate_order).
Result<std::optional<std::string>> choose_usable_encoder(const std::string& ffmpeg_path, std::string_view hw,
                                                         std::string_view vcodec,
                                                         const std::vector<std::string>& listed,
                                                         EncoderSpeed speed = EncoderSpeed::Standard,
                                                         bool two_passes_wanted = false);

// ffmpeg decoding one frame of a lavfi source with the hardware method, output discarded:
// it fails when the method has no device behind it.
ProcessCommand hwaccel_test_command(const std::string& ffmpeg_path, const std::string& method);

// Whether the test decode succeeds.
Result<bool> hwaccel_works(const std::string& ffmpeg_path, const std::string& method);

// The listed methods without the one that the hw preference would use, when its test fails:
// asking for a decoding device that is not there makes the whole pass fail.
Result<std::vector<std::string>> usable_hwaccels(const std::string& ffmpeg_path, std::string_view hw,
                                         const std::vector<std::string>& listed);

// Whether this ffmpeg can tone-map HDR to SDR (zscale and tonemap): one frame through the
// chain, cached like the hardware tests.
ProcessCommand tone_map_test_command(const std::string& ffmpeg_path);
Result<bool> tone_map_works(const std::string& ffmpeg_path);

}  // namespace mavrix
