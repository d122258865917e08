/*
 * Finds out which hardware encoding methods can start on this machine, and words the notice for a
 * conversion that ended up with another encoder. The command path first locates the tools, then
 * takes ffmpeg's encoder list, and hands it to the report, which joins the method table to the
 * encoder table and tests the listed encoders one by one. The hw string ties the steps together:
 * it is compared with encoder families, used as the JSON key and matched with the form's
 * preference.
 */
#include "convert/hardware/hardware_methods.hpp"

#include <algorithm>
#include <array>

#include "convert/planning/encoders.hpp"
#include "convert/hardware/hw_check.hpp"
#include "tools/capabilities.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

namespace {

constexpr std::array<HardwareMethodRow, 3> kMethods{{
    {"nvenc", "NVIDIA"},
    {"qsv", "Intel Quick Sync"},
    {"amf", "AMD"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// preference names no method.
const HardwareMethodRow* method_row(std::string_view hw) {
    auto it = std::find_if(kMethods.begin(), kMethods.end(), [&](const HardwareMethodRow& r) { return r.hw == hw; });
    return it == kMethods.end() ? nullptr : &*it;
}

}  // namespace

std::span<const HardwareMethodRow> hardware_method_table() { return kMethods; }

Result<std::vector<MethodVerdict>> hardware_method_report(const std::string& ffmpeg_path,
                                                          const std::vector<std::string>& listed) {
    std::vector<MethodVerdict> verdicts;
    for (const auto& method : kMethods) {
        // Starts as "not in ffmpeg"; the first listed encoder of the family changes the reason to
        // "no device", and a passing test clears it.
        MethodVerdict verdict{std::string(method.hw), false, kMethodNotInFfmpegText};
        for (const auto& encoder : encoder_table()) {
            if (encoder.family != method.hw) continue;
            std::string name(encoder.name);
            if (std::find(listed.begin(), listed.end(), name) == listed.end()) continue;
            verdict.reason = kMethodNoDeviceText;
            auto works = hardware_encoder_works(ffmpeg_path, name);
            // One deadline drops the verdicts gathered so far: the caller gets the whole report or
            // an error.
            if (!works) return fail(works.error());
            if (*works) {
                verdict.usable = true;
                verdict.reason.clear();
                break;
            }
        }
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

Json to_json(const std::vector<MethodVerdict>& verdicts) {
    Json report = Json::object();
    for (const auto& v : verdicts) {
        Json entry = Json::object();
        entry["usable"] = v.usable;
        entry["reason"] = v.usable ? Json(nullptr) : Json(v.reason);
        report[v.hw] = std::move(entry);
    }
    return report;
}

Result<std::vector<MethodVerdict>> hardware_methods(const AppHandle& app, ConversionState& state) {
    auto tools = ensure_ffmpeg_tools(app, state.tool_paths);
    if (!tools) return fail(tools.error());
    auto capabilities = ffmpeg_capability_answers(tools->ffmpeg);
    if (!capabilities.version) return fail(capabilities.version.error());
    if (!capabilities.encoders) return fail(capabilities.encoders.error());
    // An ffmpeg that does not run lists nothing: every method then counts as missing.
    return hardware_method_report(tools->ffmpeg, *capabilities.encoders);
}

std::optional<std::string> fallback_notice(std::string_view hw, std::string_view encoder) {
    const HardwareMethodRow* method = method_row(hw);
    if (!method) return std::nullopt;
    const EncoderRow* row = find_encoder(encoder);
    // An encoder missing from the table counts as outside the method too, so it also gives the
    // notice.
    if (row && row->family == method->hw) return std::nullopt;
    return std::string(method->label) + " non disponibile: uso " + std::string(encoder);
}

}  // namespace mavrix
