/*
 * Builds one-frame ffmpeg commands and uses their outcome to decide what the hardware, or a filter
 * chain, can really do. Each yes-or-no check builds its command and passes it to one shared
 * function, which looks in the capability cache before starting a process. The two selection
 * functions rest on those checks: one filters the listed decoding methods, the other walks encoder
 * candidates until one is usable. An error travels up unchanged through all of them, so false
 * means the test failed, while an error means there is no verdict.
 */
#include "convert/hardware/hw_check.hpp"

#include <algorithm>

#include "convert/planning/encoders.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/picture_plan.hpp"
#include "tools/capability_cache.hpp"

namespace mavrix {

ProcessCommand hardware_test_command(const std::string& ffmpeg_path, const std::string& encoder,
                                     const std::optional<std::string>& picture_chain) {
    ProcessCommand cmd{ffmpeg_path,
                       {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=25",
                        "-frames:v", "1"}};
    // The filter has to follow the input and precede the output, because ffmpeg applies an option
    // to the next file named on the command line.
    if (picture_chain) cmd.args.insert(cmd.args.end(), {"-vf", *picture_chain});
    cmd.args.insert(cmd.args.end(), {"-c:v", encoder, "-f", "null", "-"});
    return cmd;
}

namespace {

// Whether the test command succeeds. Only a test that exited by itself is remembered: one
// that could not start, or was killed (a quit), says nothing about the hardware.
Result<FreshAnswer> run_test(const ProcessCommand& command) {
    auto run = run_captured(command, false, false);
    // A timeout leaves as an error and not as false, so a slow start is not mistaken for absent
    // hardware.
    if (run && run->timed_out) return fail(timeout_text(command));
    // The second field says whether the answer may be kept. A test that exits with an error code
    // gives false and is kept; one ended by a signal gives false for this call alone.
    return FreshAnswer{Json(run && run->status.success()), run && run->status.exited()};
}

Result<bool> test_succeeds(const ProcessCommand& command) {
    auto identity = file_identity(command.program);
    // Without the binary's identity there is no key to store under, so the test runs anew at each
    // call.
    if (!identity) {
        auto fresh = run_test(command);
        if (!fresh) return fail(fresh.error());
        return fresh->value.get<bool>();
    }
    // The full argument list is part of the key: the same encoder with and without a picture
    // chain, or an encode and a decode test, have separate verdicts. The last lambda accepts only
    // a boolean, the type that get<bool> needs below.
    auto verdict = cached_answer(CapabilityKey{command.program, *identity, gpu_device_nodes(), command.args},
                                 [&] { return run_test(command); }, [](const Json& v) { return v.is_boolean(); });
    if (!verdict) return fail(verdict.error());
    return verdict->get<bool>();
}

}  // namespace

Result<bool> hardware_encoder_works(const std::string& ffmpeg_path, const std::string& encoder,
                                   const std::optional<std::string>& picture_chain) {
    return test_succeeds(hardware_test_command(ffmpeg_path, encoder, picture_chain));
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
        // Only the method the preference would use is tested; the other names pass through
        // untested and in their order. With no method for hw, no process is started.
        if (method && name == *method) {
            auto works = hwaccel_works(ffmpeg_path, name);
            if (!works) return fail(works.error());
            if (!*works) continue;
        }
        usable.push_back(name);
    }
    return usable;
}

Result<std::optional<std::string>> choose_usable_encoder(const std::string& ffmpeg_path, std::string_view hw,
                                                         std::string_view vcodec,
                                                         const std::vector<std::string>& listed, EncoderSpeed speed,
                                                         bool two_passes_wanted) {
    auto listed_name = [&](std::string_view name) { return std::find(listed.begin(), listed.end(), name) != listed.end(); };
    for (std::string_view candidate : speed_candidate_order(video_encoder_candidates(hw, vcodec), speed, two_passes_wanted)) {
        std::string name(candidate);
        // The lookup comes before the test, so an encoder this ffmpeg lacks costs no process.
        if (!listed_name(name)) continue;
        // A software candidate is taken as soon as it is listed; only hardware ones have to prove
        // themselves.
        if (is_hardware_encoder(name)) {
            auto works = hardware_encoder_works(ffmpeg_path, name);
            if (!works) return fail(works.error());
            if (!*works) continue;
        }
        return std::optional<std::string>(std::move(name));
    }
    // The software encoders of "none" need no test.
    for (std::string_view candidate : speed_candidate_order(video_encoder_candidates("none", vcodec), speed, two_passes_wanted))
        if (listed_name(candidate)) return std::optional<std::string>(std::string(candidate));
    // An empty optional is a successful answer, "no listed encoder fits", and differs from the
    // error returned when a test runs out of time.
    return std::optional<std::string>();
}

// The source is a plain gray picture, while the stream described here is HLG in BT.2020: the
// description is what makes tone_map_filter build its HDR chain. The leading format step gives
// that chain 10-bit frames, and the run fails if ffmpeg lacks a filter in it.
ProcessCommand tone_map_test_command(const std::string& ffmpeg_path) {
    MediaStream hlg;
    hlg.kind = StreamKind::Video;
    hlg.color_transfer = "arib-std-b67";
    hlg.color_primaries = "bt2020";
    hlg.color_space = "bt2020nc";
    hlg.dynamic_range = "hlg";
    return ProcessCommand{ffmpeg_path,
                          {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25", "-frames:v",
                           "1", "-vf", "format=yuv420p10le," + tone_map_filter(hlg, "yuv420p"), "-f", "null", "-"}};
}

Result<bool> tone_map_works(const std::string& ffmpeg_path) {
    return test_succeeds(tone_map_test_command(ffmpeg_path));
}

}  // namespace mavrix
