#pragma once
// Common ffmpeg builds list NVENC, QSV and AMF encoders, and the cuda or qsv decoding
// methods, on machines without such hardware; a one-frame test tells which can start.
#include <string>
#include <string_view>
#include <vector>

#include "tools/process.hpp"

namespace mavrix {

// ffmpeg encoding one black frame from a lavfi source with the encoder, output discarded.
ProcessCommand hardware_test_command(const std::string& ffmpeg_path, const std::string& encoder);

// Each check below fails only with the deadline's text, when the test did not end in time
// (such a test is not remembered).

// Whether the test encode succeeds; remembered per (ffmpeg path, encoder) for the process.
Result<bool> hardware_encoder_works(const std::string& ffmpeg_path, const std::string& encoder);

// The listed encoders without the hardware candidates of (hw, vcodec) whose test encode
// fails; every other entry is kept as it is, in its order.
Result<std::vector<std::string>> usable_encoders(const std::string& ffmpeg_path, std::string_view hw,
                                         std::string_view vcodec, const std::vector<std::string>& listed);

// ffmpeg decoding one frame of a lavfi source with the hardware method, output discarded:
// it fails when the method has no device behind it.
ProcessCommand hwaccel_test_command(const std::string& ffmpeg_path, const std::string& method);

// Whether the test decode succeeds; remembered per (ffmpeg path, method) for the process.
Result<bool> hwaccel_works(const std::string& ffmpeg_path, const std::string& method);

// The listed methods without the one that the hw preference would use, when its test fails:
// asking for a decoding device that is not there makes the whole pass fail.
Result<std::vector<std::string>> usable_hwaccels(const std::string& ffmpeg_path, std::string_view hw,
                                         const std::vector<std::string>& listed);

}  // namespace mavrix
