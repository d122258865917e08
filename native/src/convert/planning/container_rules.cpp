/*
 * Publishes as JSON which containers refuse which video, audio and copied codecs, and reports what
 * audio a source has. The rules are not written here: each row of the support tables is put
 * through the container checks for every container column, and only the refusals are kept, with
 * their text. The source query locates the tools, probes the input and returns just the audio part
 * of the facts.
 */
#include "convert/planning/container_rules.hpp"

#include "convert/running/source_probe.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

namespace {

// container -> refusal text, for the containers that refuse what `check` is asked about.
template <class Check>
Json refusals(Check check) {
    // A container absent from the object accepts the choice, so an empty object means that no
    // container refuses it.
    Json refused = Json::object();
    for (const auto& column : container_columns()) {
        auto verdict = check(column.container);
        if (!verdict) refused[std::string(column.container)] = verdict.error();
    }
    return refused;
}

Json choice_rows(std::span<const SupportRow> table, bool video) {
    Json rows = Json::array();
    for (const auto& row : table) {
        Json entry = Json::object();
        entry["value"] = std::string(row.name);
        entry["label"] = std::string(row.label);
        // The lambda borrows the row and the flag; that holds because refusals calls it before
        // returning and does not store it.
        entry["refused"] = refusals([&](std::string_view container) {
            if (video) return check_container_video(container, row.name);
            // A source with audio of any kind: the choice re-encodes it.
            return check_container_audio(container, row.name, SourceAudio{SourceAudio::Kind::Present, "pcm_s16le"});
        });
        rows.push_back(std::move(entry));
    }
    return rows;
}

}  // namespace

Json container_rules_json() {
    Json copy = Json::array();
    for (const auto& row : copy_support_table()) {
        Json entry = Json::object();
        entry["codec"] = std::string(row.name);
        // Asks about "copy" with the row as the source's codec, whereas the audio choices above
        // keep the source fixed and vary the codec written.
        entry["refused"] = refusals([&](std::string_view container) {
            return check_container_audio(container, "copy", SourceAudio{SourceAudio::Kind::Present, std::string(row.name)});
        });
        copy.push_back(std::move(entry));
    }
    Json rules = Json::object();
    rules["video"] = choice_rows(video_support_table(), true);
    rules["audio"] = choice_rows(audio_support_table(), false);
    rules["copy"] = std::move(copy);
    return rules;
}

Result<SourceAudio> source_audio(const AppHandle& app, ConversionState& state, const std::string& input_path) {
    auto tools = ensure_ffmpeg_tools(app, state.tool_paths);
    if (!tools) return fail(tools.error());
    auto facts = probe_source(tools->ffmpeg, tools->ffprobe, input_path, true);
    if (!facts) return fail(facts.error());
    return facts->audio;
}

Json to_json(const SourceAudio& audio) {
    // Indexed by the enum's numeric value: these words must stay in the order of
    // SourceAudio::Kind, and a new kind needs its word here.
    static constexpr const char* kKinds[] = {"unknown", "none", "present"};
    Json j = Json::object();
    j["audio"] = kKinds[static_cast<int>(audio.kind)];
    // Null covers both a source without known audio and a present track whose codec has no name.
    j["codec"] = audio.kind == SourceAudio::Kind::Present && !audio.codec.empty() ? Json(audio.codec) : Json(nullptr);
    return j;
}

}  // namespace mavrix
