#include "convert/running/job.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "convert/planning/encoders.hpp"
#include "convert/planning/loudness.hpp"
#include "convert/planning/sound_first.hpp"
#include "convert/running/index_first.hpp"
#include "convert/running/inflight_record.hpp"
#include "convert/running/output_file.hpp"
#include "convert/running/pass_log.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/running/pass_runner.hpp"
#include "convert/running/quality_search.hpp"
#include "convert/planning/target_size.hpp"
#include "host/events.hpp"
#include "host/text.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// A cancel that found no child while this job lived ends the job before its next pass.
Result<void> check_not_cancelled(ConversionState& state) {
    auto slot = state.child.lock();
    if (slot.damaged()) return fail(kLockFailureText);
    if (slot->cancel_requested) return fail(kCancelledText);
    return {};
}

// Notes what the slot says the job has in flight, for the next start should this process be
// killed (the slot's lock is held). A record that cannot be written is told, and the job goes on.
void note_slot_in_flight(const AppPtr& app, const ChildSlot& slot) {
    if (auto noted = note_in_flight(InFlight{slot.output_temp, slot.held_output_temp, slot.pass_log, slot.index_temp},
                                    slot.inflight_lane);
        !noted)
        app->emit(kEventLog, Json(noted.error()));
}

// Creates the last pass's temporary file and records it in the slot in one step, so that
// a quit, which empties the slot, always finds it.
Result<fs::path> open_output(const AppPtr& app, const fs::path& final_path) {
    auto slot = conversion_state(*app).child.lock();
    if (slot.damaged()) return fail(kLockFailureText);
    if (slot->cancel_requested) return fail(kCancelledText);
    auto temp = create_output_temp(final_path);
    if (!temp) return fail(temp.error());
    slot->output_temp = temp->string();
    note_slot_in_flight(app, *slot);
    return temp;
}

// After the last pass: the temporary file becomes the output when the pass succeeded and
// is removed otherwise. The rename happens under the lock, so a quit either comes before
// it (and has removed the file) or finds the work done.
Result<void> settle_output(const AppPtr& app, const fs::path& temp, const fs::path& final_path,
                           Result<void> outcome) {
    auto slot = conversion_state(*app).child.lock();
    const bool ours = !slot.damaged() && slot->output_temp == temp.string();
    if (ours) slot->output_temp.reset();
    if (outcome && ours) {
        auto committed = commit_output_temp(temp, final_path);
        note_slot_in_flight(app, *slot);
        return committed;
    }
    ::unlink(temp.c_str());  // the name is this job's own, whoever removed it first
    if (ours) note_slot_in_flight(app, *slot);
    if (!outcome) return outcome;
    return fail(slot.damaged() ? kLockFailureText : kCancelledText);
}

// Rewrites the finished temporary file with its index first into a second temporary file, which
// then takes its place; a cancel stops the copy between blocks. A failure leaves no second file.
Result<void> move_index_first(const ConversionJob& job, const fs::path& temp, const fs::path& final_path) {
    ConversionState& state = conversion_state(*job.app);
    if (auto ok = check_not_cancelled(state); !ok) return ok;
    auto plan = plan_index_move(temp, job.hvc1_tag);
    if (!plan) return fail(plan.error());
    if (!*plan) return {};  // fragmented, already first or no ISO file: nothing moved, nothing said
    fs::path moved;
    {
        auto slot = state.child.lock();
        if (slot.damaged()) return fail(kLockFailureText);
        if (slot->cancel_requested) return fail(kCancelledText);
        auto created = create_output_temp(final_path);
        if (!created) return fail(created.error());
        moved = *created;
        slot->index_temp = moved.string();
        note_slot_in_flight(job.app, *slot);
    }
    auto outcome = write_index_first(**plan, temp, moved, [&state] { return check_not_cancelled(state); });
    auto slot = conversion_state(*job.app).child.lock();
    const bool ours = !slot.damaged() && slot->index_temp == moved.string();
    if (ours) slot->index_temp.reset();
    bool replaced = false;
    int error = 0;
    if (outcome && ours) {
        replaced = ::rename(moved.c_str(), temp.c_str()) == 0;
        if (!replaced) error = errno;
    }
    if (!replaced) ::unlink(moved.c_str());
    if (ours) note_slot_in_flight(job.app, *slot);
    if (replaced) {
        // Said once the moved copy has taken the file's place, never before.
        job.app->emit(kEventLog, Json(kIndexFirstNote));
        return {};
    }
    if (!outcome) return outcome;
    if (!ours) return fail(slot.damaged() ? kLockFailureText : kCancelledText);
    return fail("Impossibile sostituire il file temporaneo: " + os_error_text(error));
}

// Runs the only pass, or the second of two, into a new temporary file beside the output.
// On failure the file is gone.
Result<fs::path> write_last_pass(const ConversionJob& job, const std::optional<std::string>& pass_log, bool two_pass,
                                 double progress_offset, double progress_weight, const fs::path& final_path) {
    auto temp = open_output(job.app, final_path);
    if (!temp) return fail(temp.error());
    auto command = build_pass_command(job, pass_log, two_pass, two_pass ? 2 : 1, temp->string(), false);
    auto outcome = run_ffmpeg_pass(job.app, command, job.duration_seconds, progress_offset, progress_weight);
    if (outcome && job.index_first) outcome = move_index_first(job, *temp, final_path);
    if (!outcome) return fail(settle_output(job.app, *temp, final_path, std::move(outcome)).error());
    return temp;
}

// The first result moves aside in the slot while the last pass runs again; false when a quit
// has already removed it.
bool hold_output(const AppPtr& app, const fs::path& temp) {
    auto slot = conversion_state(*app).child.lock();
    if (slot.damaged() || slot->output_temp != temp.string()) return false;
    slot->output_temp.reset();
    slot->held_output_temp = temp.string();
    note_slot_in_flight(app, *slot);
    return true;
}

// The second result is kept when it fits, and the held first one goes in every case. Under
// the lock, like settle_output: a quit either came before (and removed both) or finds the
// work done.
Result<void> settle_rerun(const AppPtr& app, const fs::path& held, Result<fs::path> second,
                          const fs::path& final_path, const TargetSizeInput& target) {
    auto slot = conversion_state(*app).child.lock();
    const bool held_ours = !slot.damaged() && slot->held_output_temp == held.string();
    if (held_ours) slot->held_output_temp.reset();
    ::unlink(held.c_str());
    const bool ours = second && !slot.damaged() && slot->output_temp == second->string();
    if (ours) slot->output_temp.reset();
    if (held_ours || ours) note_slot_in_flight(app, *slot);
    if (!second) return fail(second.error());
    std::error_code ec;
    const auto size = fs::file_size(*second, ec);
    if (ours && held_ours && !ec && size <= target_bytes(target.target_mb)) return commit_output_temp(*second, final_path);
    ::unlink(second->c_str());
    if (!ours || !held_ours) return fail(slot.damaged() ? kLockFailureText : kCancelledText);
    if (ec) return fail("Impossibile leggere la dimensione del file di output: " + ec.message());
    return fail("Dimensione massima non rispettata: anche la seconda codifica pesa " + megabytes_text(size) +
                " MB (massimo " + target_text(target.target_mb) + " MB); nessun file salvato");
}

// The only pass, or the second of two. With a target size, a result larger than the size
// sends the pass once more, its video bitrate scaled down by the excess measured.
Result<void> run_last_pass(const ConversionJob& job, const std::optional<std::string>& pass_log, bool two_pass,
                           double progress_offset, double progress_weight) {
    const fs::path final_path = final_output_path(job.output_path);
    auto first = write_last_pass(job, pass_log, two_pass, progress_offset, progress_weight, final_path);
    if (!first) return fail(first.error());
    if (!job.target_size || !job.video_bitrate_kbps) return settle_output(job.app, *first, final_path, {});
    std::error_code ec;
    const auto size = fs::file_size(*first, ec);
    if (ec || size <= target_bytes(job.target_size->target_mb)) return settle_output(job.app, *first, final_path, {});

    ConversionJob again = job;
    again.video_bitrate_kbps = rerun_video_kbps(*job.target_size, *job.video_bitrate_kbps, size);
    job.app->emit(kEventLog, Json(rerun_notice(*job.target_size, size, *again.video_bitrate_kbps)));
    if (!hold_output(job.app, *first)) return settle_output(job.app, *first, final_path, fail(kCancelledText));
    auto second = write_last_pass(again, pass_log, two_pass, progress_offset, progress_weight, final_path);
    return settle_rerun(job.app, *first, std::move(second), final_path, *job.target_size);
}

Result<void> run_passes(const ConversionJob& job, const std::optional<std::string>& pass_log) {
    const AppPtr& app = job.app;
    ConversionState& state = conversion_state(*app);
    if (auto ok = check_not_cancelled(state); !ok) return ok;
    if (!pass_log) return run_last_pass(job, std::nullopt, false, 0.0, 1.0);
    app->emit(kEventLog, Json("Pass 1/2"));
    auto first = run_ffmpeg_pass(app, build_pass_command(job, pass_log, true, 1, kDiscardTarget, true),
                                 job.duration_seconds, 0.0, 0.5);
    if (!first) return first;
    if (auto ok = check_not_cancelled(state); !ok) return ok;
    app->emit(kEventLog, Json("Pass 2/2"));
    return run_last_pass(job, pass_log, true, 50.0, 0.5);
}

// Each kept audio track measured over the range, and its gain planned: the job's audio filters.
Result<void> measure_loudness(ConversionJob& job) {
    const double target = *job.loudness_lufs;
    const auto tracks = loudness_tracks(job.streams);
    std::vector<LoudnessGain> gains;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (auto ok = check_not_cancelled(conversion_state(*job.app)); !ok) return ok;
        std::vector<std::string> report;
        auto ran = run_ffmpeg_pass(job.app, loudness_measure_command(job, tracks[i]), job.duration_seconds, 0.0, 0.0,
                                   false, &report);
        if (!ran) {
            // ffmpeg's reason is among its last lines.
            for (std::size_t k = report.size() > 5 ? report.size() - 5 : 0; k < report.size(); ++k)
                job.app->emit(kEventLog, Json(report[k]));
            return ran;
        }
        auto measure = parse_loudness_report(report);
        if (!measure) return fail(measure.error());
        gains.push_back(plan_loudness_gain(target, *measure));
        std::optional<std::size_t> named;
        if (tracks.size() > 1) named = i + 1;
        job.app->emit(kEventLog, Json(loudness_log_text(target, *measure, gains.back(), named)));
    }
    job.audio_filters = loudness_filter_args(gains, job.streams.mapped);
    return {};
}

// The audio encoded on its own; the video's rate then follows from its real size.
Result<void> encode_sound_first(ConversionJob& job, const std::string& audio_path) {
    if (auto ok = check_not_cancelled(conversion_state(*job.app)); !ok) return ok;
    auto ran = run_ffmpeg_pass(job.app, build_audio_first_command(job, audio_path), job.duration_seconds, 0.0, 0.0,
                               false);
    if (!ran) return ran;
    std::error_code ec;
    const auto bytes = fs::file_size(audio_path, ec);
    if (ec) return fail("Impossibile leggere la dimensione dell'audio: " + ec.message());
    auto kbps = sound_first_video_kbps(*job.target_size, bytes);
    if (!kbps) return fail(kbps.error());
    job.video_bitrate_kbps = *kbps;
    job.audio_input = audio_path;
    // A re-run of the last pass counts the audio as it really is.
    const double seconds = job.target_size->duration_seconds;
    job.target_size->audio_kbps = {static_cast<std::uint32_t>(std::ceil(static_cast<double>(bytes) * 8.0 / (1000.0 * seconds)))};
    job.app->emit(kEventLog, Json(sound_first_notice(bytes, *kbps)));
    return {};
}

// A quality target: the search's samples live beside where two-pass statistics would (removed
// by a cancel or at the next start like them), and the value found goes into the job.
Result<void> settle_quality_value(ConversionJob& job) {
    auto base = create_pass_log();
    if (!base) return fail(base.error());
    {
        auto slot = conversion_state(*job.app).child.lock();
        if (slot.damaged()) return fail(kLockFailureText);
        slot->pass_log = *base;
        note_slot_in_flight(job.app, *slot);
    }
    auto found = find_quality_value(job, *base);
    remove_pass_log_files(*base);
    {
        auto slot = conversion_state(*job.app).child.lock();
        if (!slot.damaged() && slot->pass_log == *base) {
            slot->pass_log.reset();
            note_slot_in_flight(job.app, *slot);
        }
    }
    if (!found) return fail(found.error());
    job.quality_value = *found;
    return {};
}

}  // namespace

Json started_payload(const ConversionJob& job) {
    Json payload = Json::object();
    payload["job_id"] = job.job_id;
    // Shown to the user only: a name that is not UTF-8 is shown with replacement characters.
    payload["input_path"] = utf8_lossy(job.input_path);
    payload["output_path"] = utf8_lossy(job.output_path);
    payload["encoder"] = job.encoder;
    const auto& notice = job.fallback_notice ? job.fallback_notice : job.picture_notice;
    payload["notice"] = notice ? Json(*notice) : Json(nullptr);
    return payload;
}

void run_conversion_job(ConversionJob job) {
    AppPtr app = job.app;
    Result<void> outcome;
    std::optional<std::string> pass_log;
    for (const auto& note : job.start_notes) app->emit(kEventLog, Json(note));

    app->emit(kEventStarted, started_payload(job));
    // The method asked for cannot run here: say which encoder does, before ffmpeg's own lines.
    if (job.fallback_notice) app->emit(kEventLog, Json(*job.fallback_notice));

    if (job.quality_target) outcome = settle_quality_value(job);
    // The private files' base: the two-pass statistics and the audio encoded first live under
    // it, so a cancel, a quit and the next start after a crash remove them alike.
    std::optional<std::string> work_base;
    const bool two_pass = job.pass_count == 2 && is_two_pass_capable(job.encoder);
    if (job.pass_count == 2 && !two_pass) app->emit(kEventLog, Json(kOnePassFallbackText));
    if (outcome && (two_pass || job.sound_first)) {
        auto created = create_pass_log();
        if (created) {
            work_base = std::move(created).value();
            auto slot = conversion_state(*app).child.lock();
            slot->pass_log = work_base;
            note_slot_in_flight(app, *slot);
        } else {
            outcome = fail(created.error());
        }
    }
    if (two_pass) pass_log = work_base;
    if (outcome && job.loudness_lufs) outcome = measure_loudness(job);
    if (outcome && job.sound_first && work_base) outcome = encode_sound_first(job, *work_base + ".audio.mka");
    if (outcome) outcome = run_passes(job, pass_log);
    if (work_base) remove_pass_log_files(*work_base);

    // The job stops counting as running before its final event, so whoever reacts to that
    // event can start the next conversion at once.
    {
        auto slot = conversion_state(*app).child.lock();
        slot->job_active = false;
        slot->job_id = 0;
        slot->cancel_requested = false;
        if (slot->pass_log) {
            slot->pass_log.reset();
            note_slot_in_flight(app, *slot);
        }
    }
    if (outcome) {
        app->emit(kEventDone, Json(kDoneText));
        app->notify(kDoneText, path_to_text(fs::path(job.output_path).filename()));
    } else {
        // The cancel is told as a fact beside the text, so no reader compares texts.
        EventTags tags;
        tags.cancelled = outcome.error() == kCancelledText;
        app->emit(kEventError, Json(outcome.error()), tags);
        app->notify(kFailedNotificationTitle, outcome.error());
    }
}

}  // namespace mavrix
