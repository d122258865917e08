/*
 * Finds the encoder quality value that meets a target SSIM by trying values on short samples of
 * the input. A lossless reference is cut once with the job's picture chain applied; each trial
 * then encodes that reference, measures the result against it and feeds the score into the choice
 * of the next value. The ffmpeg runs go one at a time through the conversion's child slot, so a
 * cancel can reach them. Values found are kept in memory under a key built from the input's
 * identity, the target and the commands.
 */
#include "convert/running/quality_search.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "convert/planning/encoders.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/quality_target.hpp"
#include "convert/running/pass_runner.hpp"
#include "host/events.hpp"
#include "tools/capability_cache.hpp"

namespace mavrix {

namespace {

// The number of samples is kept beside the trial so that a repeated search can log the same result
// text without planning again.
struct KeptValue {
    QualityTrial trial;
    std::size_t samples;
};

// Guards kept_values; each use of the map in this code holds it.
std::mutex& kept_mutex() {
    static std::mutex m;
    return m;
}
// Lives as long as the process and grows with each new key until forget_quality_values empties it.
std::map<std::string, KeptValue>& kept_values() {
    static std::map<std::string, KeptValue> values;
    return values;
}

// One argument per line, so that "a b" as one argument and "a", "b" as two give different keys.
std::string joined(const ProcessCommand& command) {
    std::string text = command.program;
    for (const auto& arg : command.args) text += '\n' + arg;
    return text;
}

// What a found value holds for: the input as it is now, the target and both commands (encoder,
// picture chain, frame rate, trim, speed...). Nothing when the input cannot be told.
std::optional<std::string> kept_key(const ConversionJob& job) {
    // The target is dereferenced below, so the caller must have checked that it is set. The sample
    // names "ref" and "enc" and the value 0 are fixed placeholders: real temporary paths or tried
    // values would make the key differ on each run.
    auto identity = file_identity(job.input_path);
    if (!identity) return std::nullopt;
    return std::to_string(identity->device) + ':' + std::to_string(identity->inode) + ':' +
           std::to_string(identity->size) + ':' + std::to_string(identity->modified_ns) + '\n' +
           decimal_comma(*job.quality_target, 4) + '\n' + joined(sample_reference_command(job, "ref")) + '\n' +
           joined(sample_encode_command(job, 0, "ref", "enc"));
}

// Runs one sample command to its end, the child held in the conversion slot so that a cancel
// stops it; answers its standard error.
Result<std::string> run_sample(const AppPtr& app, const ProcessCommand& command) {
    auto spawned = Child::spawn(command, StdioMode::Null, StdioMode::Null, StdioMode::Pipe);
    if (!spawned) return fail("Impossibile avviare ffmpeg: " + spawned.error());
    Child child = std::move(spawned).value();
    // Taken before the child is moved into the slot, to recognise it there afterwards.
    const pid_t pid = child.pid();
    UniqueFd err = child.take_stderr();
    ConversionState& state = conversion_state(*app);
    {
        // The cancel flag is read and the child registered under one lock, so a cancel cannot slip
        // in between and miss the child.
        auto slot = state.child.lock();
        if (slot.damaged() || slot->cancel_requested) {
            const bool damaged = slot.damaged();
            stop_and_reap(child);
            return fail(damaged ? kLockFailureText : kCancelledText);
        }
        if (slot->child) stop_and_reap(*slot->child);  // left over and tracked by nobody
        slot->child = std::move(child);
    }
    // Read to its end before waiting, as a child blocked on a full pipe would not exit. The slot
    // is unlocked meanwhile, which lets a cancel take the child.
    std::string text = read_all(err.get());
    err.reset();
    std::optional<Child> mine;
    {
        auto slot = state.child.lock();
        // An empty slot or another pid means this child was taken out by someone else, so there is
        // nothing left here to wait for.
        if (slot.damaged() || !slot->child || slot->child->pid() != pid) return fail(kCancelledText);
        mine.swap(slot->child);
    }
    auto status = mine->wait();
    if (!status) return fail("Errore wait ffmpeg: " + status.error());
    if (!status->success()) {
        // ffmpeg's reason is on its last line.
        auto end = text.find_last_not_of("\r\n");
        auto start = end == std::string::npos ? std::string::npos : text.find_last_of('\n', end);
        std::string last = end == std::string::npos ? "" : text.substr(start == std::string::npos ? 0 : start + 1,
                                                                        end - (start == std::string::npos ? 0 : start + 1) + 1);
        return fail("ffmpeg terminato con codice: " + status->describe() + (last.empty() ? "" : " (" + last + ")"));
    }
    // The whole text goes back, because the measuring run reports its score on standard error.
    return text;
}

void append(ProcessCommand& command, std::initializer_list<std::string> args) {
    command.args.insert(command.args.end(), args.begin(), args.end());
}

}  // namespace

ProcessCommand sample_reference_command(const ConversionJob& job, const std::string& reference) {
    // Samples are spread over the trimmed segment when there is one, otherwise over the whole
    // duration.
    const SamplePlan plan = plan_samples(job.segment_seconds ? job.segment_seconds : job.duration_seconds);
    ProcessCommand cmd{job.ffmpeg_path, {"-y", "-hide_banner", "-nostats", "-loglevel", "error"}};
    for (double start : plan.starts) {
        // Placed before "-i", the options seek and limit that input, so the file is opened once
        // per sample and only the needed parts are decoded. Starts count from the job's own trim:
        // a seek of 60 s and a start of 10 s give 70 s.
        append(cmd, {"-ss", three_decimals(job.seek_seconds.value_or(0.0) + start), "-t", three_decimals(plan.seconds),
                     "-i", path_argument(job.input_path)});
    }
    // The job's own picture chain on each sample, then the samples one after the other.
    const std::string stream = job.streams.mapped && job.streams.video ? std::to_string(*job.streams.video) : "v:0";
    // ffmpeg's "null" filter passes pictures through unchanged, which keeps the graph valid for a
    // job without a chain.
    const std::string chain = job.video_filter.value_or("null");
    std::string graph;
    std::string joined_inputs;
    for (std::size_t i = 0; i < plan.starts.size(); ++i) {
        const std::string label = "[s" + std::to_string(i) + "]";
        // Two samples with no chain give
        // "[0:v:0]null[s0];[1:v:0]null[s1];[s0][s1]concat=n=2:v=1:a=0[ref]".
        graph += "[" + std::to_string(i) + ":" + stream + "]" + chain + label + ";";
        joined_inputs += label;
    }
    graph += joined_inputs + "concat=n=" + std::to_string(plan.starts.size()) + ":v=1:a=0[ref]";
    append(cmd, {"-filter_complex", graph, "-map", "[ref]"});
    if (job.framerate) append(cmd, {"-r", *job.framerate});
    // Lossless, and able to hold every picture format the chain may hand over.
    append(cmd, {"-c:v", "ffv1", "-an", "-sn", "-dn", "-f", "matroska", path_argument(reference)});
    return cmd;
}

ProcessCommand sample_encode_command(const ConversionJob& job, int quality_value, const std::string& reference,
                                     const std::string& encoded) {
    // The job's own pass over the reference, which is already cut, corrected and at its rate.
    ConversionJob sample = job;
    // Works on a copy, so the job is untouched. Trim, frame rate and filter are cleared because
    // the reference already has them: applying them again would cut or alter the samples twice.
    sample.input_path = reference;
    sample.hwaccels.clear();
    sample.seek_seconds.reset();
    sample.segment_seconds.reset();
    sample.framerate.reset();
    sample.video_filter.reset();
    // Stream choices refer to the source file's numbering, while the reference holds a single
    // video stream.
    sample.streams = StreamPlan{};
    sample.streams.no_audio = true;
    sample.streams.no_subtitles = true;
    sample.streams.drop_metadata = true;
    sample.streams.drop_chapters = true;
    sample.quality_value = quality_value;
    ProcessCommand cmd = build_pass_command(sample, std::nullopt, false, 1, encoded, false);
    // The output's format by name, whatever the path ends with.
    cmd.args.insert(cmd.args.end() - 1, {"-f", "matroska"});
    return cmd;
}

ProcessCommand sample_measure_command(const ConversionJob& job, const std::string& encoded, const std::string& reference) {
    // The encoded sample is the first input and the reference the second. No "-loglevel error"
    // here, unlike the reference command: ffmpeg prints the SSIM summary at info level and it
    // would be lost. The pictures themselves are discarded by the null muxer.
    return ProcessCommand{job.ffmpeg_path,
                          {"-hide_banner", "-nostats", "-i", path_argument(encoded), "-i", path_argument(reference),
                           "-lavfi", "[0:v:0][1:v:0]ssim", "-f", "null", "-"}};
}

// Answers the value to encode with, from the kept values when the same search was done before,
// otherwise by trials. Blocks while ffmpeg runs, and the first failed or cancelled run ends the
// search with its error.
Result<int> find_quality_value(const ConversionJob& job, const std::string& sample_base) {
    const AppPtr& app = job.app;
    const QualityKnob* knob = find_quality_knob(job.encoder);
    if (!knob || !job.quality_target) return fail(kQualityTargetNoKnobText);
    const double target = *job.quality_target;
    // Taken before the first run, so a value is filed under the input as it was when the search
    // began.
    const auto key = kept_key(job);
    if (key) {
        // Held until the return, since the entry is read by reference and a concurrent forget
        // would destroy it.
        std::lock_guard<std::mutex> lock(kept_mutex());
        if (auto it = kept_values().find(*key); it != kept_values().end()) {
            const KeptValue& kept = it->second;
            app->emit(kEventLog,
                      Json(quality_found_text(target, knob->label, kept.trial.value, kept.trial.ssim, kept.samples)));
            return kept.trial.value;
        }
    }

    const SamplePlan plan = plan_samples(job.segment_seconds ? job.segment_seconds : job.duration_seconds);
    app->emit(kEventLog, Json("Ricerca della qualità obiettivo: " + std::to_string(plan.starts.size()) +
                              (plan.starts.size() == 1 ? " campione da " : " campioni da ") +
                              decimal_comma(plan.seconds, 1) + " s"));
    // The reference is written once and read by each trial; the encoded sample reuses one name, so
    // a trial is measured before the next begins.
    const std::string reference = sample_base + ".ref.mkv";
    const std::string encoded = sample_base + ".enc.mkv";
    auto cut = run_sample(app, sample_reference_command(job, reference));
    if (!cut) return fail(cut.error());

    std::vector<QualityTrial> trials;
    // The next value depends on all the scores so far; the loop ends when no further value is
    // proposed.
    while (auto value = next_quality_value(*knob, target, trials)) {
        auto made = run_sample(app, sample_encode_command(job, *value, reference, encoded));
        if (!made) return fail(made.error());
        auto measured = run_sample(app, sample_measure_command(job, encoded, reference));
        if (!measured) return fail(measured.error());
        auto ssim = parse_ssim_summary(*measured);
        // A successful exit is not enough: without a readable score the trial says nothing about
        // the value.
        if (!ssim) return fail("Ricerca della qualità obiettivo non riuscita: ffmpeg non ha misurato l'SSIM");
        trials.push_back({*value, *ssim});
        app->emit(kEventLog, Json(quality_trial_text(knob->label, *value, *ssim, trials.size())));
    }
    const auto chosen = chosen_trial(target, trials);
    if (!chosen) return fail("Ricerca della qualità obiettivo non riuscita");
    app->emit(kEventLog, Json(quality_found_text(target, knob->label, chosen->value, chosen->ssim, plan.starts.size())));
    // Reached only after a completed search, so failures and cancels are not remembered. An input
    // that could not be identified has no key and is searched again next time.
    if (key) {
        std::lock_guard<std::mutex> lock(kept_mutex());
        kept_values()[*key] = KeptValue{*chosen, plan.starts.size()};
    }
    return chosen->value;
}

// Empties the kept values under the lock, so later searches measure afresh; one already running
// still stores its result when it ends.
void forget_quality_values() {
    std::lock_guard<std::mutex> lock(kept_mutex());
    kept_values().clear();
}

}  // namespace mavrix
