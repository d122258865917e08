#include "convert/hw_check.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "convert/encoders.hpp"

namespace mavrix {

ProcessCommand hardware_test_command(const std::string& ffmpeg_path, const std::string& encoder) {
    return ProcessCommand{ffmpeg_path,
                          {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "color=c=black:s=256x256:r=25", "-frames:v", "1", "-c:v", encoder, "-f", "null", "-"}};
}

bool hardware_encoder_works(const std::string& ffmpeg_path, const std::string& encoder) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, bool> verdicts;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(ffmpeg_path, encoder);
    if (auto it = verdicts.find(key); it != verdicts.end()) return it->second;
    auto run = run_captured(hardware_test_command(ffmpeg_path, encoder), false, false);
    bool works = run && run->status.success();
    verdicts.emplace(std::move(key), works);
    return works;
}

std::vector<std::string> usable_encoders(const std::string& ffmpeg_path, std::string_view hw,
                                         std::string_view vcodec, const std::vector<std::string>& listed) {
    auto candidates = video_encoder_candidates(hw, vcodec);
    std::vector<std::string> usable;
    for (const auto& name : listed) {
        bool needs_check = is_hardware_encoder(name) &&
                           std::find(candidates.begin(), candidates.end(), name) != candidates.end();
        if (!needs_check || hardware_encoder_works(ffmpeg_path, name)) usable.push_back(name);
    }
    return usable;
}

}  // namespace mavrix
