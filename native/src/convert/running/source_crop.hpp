#pragma once
// The detect_crop command: the black bars of a file over a range, found as the conversion will
// find them (and kept, so that the conversion after it does not run the detection again).
#include <optional>
#include <string>

#include "convert/running/conversion_state.hpp"
#include "convert/running/crop_detect.hpp"
#include "host/app_handle.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kCropNoVideoText = "Bande nere: il file non contiene video";

Result<CropDetection> detect_source_crop(const AppHandle& app, ConversionState& state, const std::string& input_path,
                                         std::optional<double> trim_start, std::optional<double> trim_end);

}  // namespace mavrix
