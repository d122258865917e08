#pragma once
// What the page needs to offer only what the container can take: the engine's own container
// tables with the engine's refusal texts, and the source's audio for the "copy" choice.
#include <string>

#include "convert/planning/container_support.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix {

// The container_rules command:
// { "video": [ { "value", "label", "refused": { container: text, … } } ],
//   "audio": [ the same for the audio choices ],
//   "copy":  [ { "codec", "refused": { … } } ] }
// A container missing from "refused" takes the entry; the text is the one the pre-flight
// refuses the pair with.
Json container_rules_json();

// The source_audio command: the input's first audio stream as the pre-flight learns it,
// { "audio": "present" | "none" | "unknown", "codec": text or null }. Fails with the
// tool-search error, or when a tool did not answer in time.
Result<SourceAudio> source_audio(const AppHandle& app, ConversionState& state, const std::string& input_path);
Json to_json(const SourceAudio& audio);

}  // namespace mavrix
