/*
 * Checks by one-frame ffmpeg runs which hardware encoders and decoding methods can start, and
 * removes the failing ones from the lists given by the caller. The encode and decode checks differ
 * only in their command; both go through one function that holds the verdicts in a map shared by
 * the whole process. The list filters call those checks for the entries the preference concerns,
 * and stop with the error if a test times out.
 */
#include "convert/hw_check.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "convert/encoders.hpp"
#include "convert/pass_command.hpp"

namespace mavrix {

ProcessCommand hardware_test_command(const std::string& ffmpeg_path, const std::string& encoder) {
    return ProcessCommand{ffmpeg_path,
                          {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "color=c=black:s=256x256:r=25", "-frames:v", "1", "-c:v", encoder, "-f", "null", "-"}};
}

namespace {

// Whether the test command succeeds, remembered for the process.
Result<bool> test_succeeds(const ProcessCommand& command) {
    // The lock is held while ffmpeg runs, so tests go one at a time; a second caller with the same
    // command waits and then finds the verdict instead of starting another process.
    static std::mutex mutex;
    static std::map<std::vector<std::string>, bool> verdicts;
    // Program and arguments together form the key, so an encode test and a decode test of the same
    // ffmpeg never share a verdict.
    std::vector<std::string> key{command.program};
    key.insert(key.end(), command.args.begin(), command.args.end());
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = verdicts.find(key); it != verdicts.end()) return it->second;
    auto run = run_captured(command, false, false);
    // Returns before the insertion: after a timeout the next call tests again, whereas any other
    // outcome is stored.
    if (run && run->timed_out) return fail(timeout_text(command));
    bool works = run && run->status.success();
    verdicts.emplace(std::move(key), works);
    return works;
}

}  // namespace

Result<bool> hardware_encoder_works(const std::string& ffmpeg_path, const std::string& encoder) {
    return test_succeeds(hardware_test_command(ffmpeg_path, encoder));
}

ProcessCommand hwaccel_test_command(const std::string& ffmpeg_path, const std::string& method) {
    return ProcessCommand{ffmpeg_path,
                          {"-hide_banner", "-loglevel", "error", "-hwaccel", method, "-f", "lavfi", "-i",
                           "color=c=black:s=256x256:r=25", "-frames:v", "1", "-f", "null", "-"}};
}

Result<bool> hwaccel_works(const std::string& ffmpeg_path, const std::string& method) {
    return test_succeeds(hwaccel_test_command(ffmpeg_path, method));
}

Result<std::vector<std::string>> usable_hwaccels(const std::string& ffmpeg_path, std::string_view hw,
                                                 const std::vector<std::string>& listed) {
    auto method = hwaccel_method(hw);
    std::vector<std::string> usable;
    for (const auto& name : listed) {
        // When hw has no decoding method, nothing is tested and the list comes back whole.
        if (method && name == *method) {
            auto works = hwaccel_works(ffmpeg_path, name);
            if (!works) return fail(works.error());
            if (!*works) continue;
        }
        usable.push_back(name);
    }
    return usable;
}

Result<std::vector<std::string>> usable_encoders(const std::string& ffmpeg_path, std::string_view hw,
                                                 std::string_view vcodec, const std::vector<std::string>& listed) {
    auto candidates = video_encoder_candidates(hw, vcodec);
    std::vector<std::string> usable;
    for (const auto& name : listed) {
        // Both conditions limit the number of processes: software candidates need no device, and
        // hardware encoders outside the candidates would not be chosen for this request.
        bool needs_check = is_hardware_encoder(name) &&
                           std::find(candidates.begin(), candidates.end(), name) != candidates.end();
        if (needs_check) {
            auto works = hardware_encoder_works(ffmpeg_path, name);
            if (!works) return fail(works.error());
            if (!*works) continue;
        }
        usable.push_back(name);
    }
    return usable;
}

}  // namespace mavrix
