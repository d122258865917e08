// The output size estimate.

import { $ } from "../elements.js";
import { sayToneMap } from "./hdr-notice.js";
import { isUnreadable } from "../input/file-summary.js";
import { probedMedia, probeState } from "../input/media.js";
import { hasNoVideo, streamsOfKind } from "../pure/media-streams.js";
import { currentScale, refreshSizeFields, targetSizeMb } from "./size-fields.js";
import { clearStatus, showEstimate, showStatus, statusMessage } from "../status-line.js";
import { scheduleTimeEstimate } from "./time-estimate.js";
import { targetBytes } from "../pure/target-size.js";
import { chosenAudioStreams } from "./tracks.js";
import { trimActive } from "../trim/trim-range.js";
import { formatBytes, isFiniteNumber, isPositiveFinite, parseOptionalFloat, parseOptionalInt } from "../pure/values.js";

// Audio rate assumed for the estimate when the user typed none (kbps).
const DEFAULT_AUDIO_KBPS = { aac: 192, mp3: 192, opus: 160 };
const COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE = 192;

// media: { duration_seconds, size_bytes, bitrate_bps, streams? } or null.
// form: the raw texts of the controls the estimate reads, audioTracks: the chosen audio
// streams (null or absent: all of them), and pixelRatio (optional): the output picture's share
// of the source's when "Risoluzione" scales it down.
export function estimateOutputBytes(media, form) {
  const duration = media?.duration_seconds;
  if (!isPositiveFinite(duration)) return null;

  let effective = duration;
  if (form.trimEnabled) {
    const start = parseOptionalFloat(form.trimStart);
    const end = parseOptionalFloat(form.trimEnd);
    if (start !== null && end !== null && end > start) effective = end - start;
  }

  const video = parseOptionalInt(form.videoBitrate);
  const typedAudio = parseOptionalInt(form.audioBitrate);

  let source = null;
  if (isFiniteNumber(media.bitrate_bps)) {
    source = Math.max(0, Math.round(media.bitrate_bps / 1000));
  } else if (isFiniteNumber(media.size_bytes)) {
    const bitsPerSecond = Math.round((media.size_bytes * 8) / duration);
    source = Math.max(0, Math.round(bitsPerSecond / 1000));
  }

  // The audio written: every chosen track at its rate. Without the probe's stream list, one
  // track of unknown rate as before.
  const allAudio = streamsOfKind(media, "audio");
  const chosen = allAudio === null ? null : Array.isArray(form.audioTracks) ? form.audioTracks : allAudio;
  const everything = chosen === null || chosen.length === allAudio.length;
  // Everything copied and no video bitrate: the source's own rate.
  if (form.audioCodec === "copy" && source !== null && video === null && everything) {
    return Math.round((scaledSourceKbps(media, source, form.pixelRatio) * 1000 * effective) / 8);
  }
  let audio;
  if (chosen !== null && chosen.length === 0) {
    audio = 0;
  } else if (form.audioCodec === "copy") {
    // A copied track of unknown rate takes its share of what the source has beside the video.
    const share =
      source !== null && video !== null
        ? Math.max(0, source - video) / (allAudio === null ? 1 : allAudio.length)
        : COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE;
    audio = (chosen ?? [null]).reduce(
      (sum, track) => sum + (isPositiveFinite(track?.bitrate_bps) ? track.bitrate_bps / 1000 : share),
      0,
    );
  } else {
    const perTrack = typedAudio ?? DEFAULT_AUDIO_KBPS[form.audioCodec] ?? COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE;
    audio = perTrack * (chosen === null ? 1 : chosen.length);
  }

  if (video === null) return null;
  return Math.round(((video + audio) * 1000 * effective) / 8);
}

// The source's rate with its video part shrunk like the picture (the audio, copied, stays).
function scaledSourceKbps(media, source, pixelRatio) {
  if (!(pixelRatio > 0 && pixelRatio < 1)) return source;
  const streams = Array.isArray(media.streams) ? media.streams : [];
  const audio = streams
    .filter((s) => s?.kind === "audio" && isFiniteNumber(s.bitrate_bps))
    .reduce((sum, s) => sum + s.bitrate_bps / 1000, 0);
  const video = Math.max(0, source - audio);
  return Math.round(video * pixelRatio + Math.min(audio, source));
}

function pixelRatio() {
  const scale = currentScale();
  if (!scale.scaled || !scale.shown) return null;
  return (scale.scaled.width * scale.scaled.height) / (scale.shown.width * scale.shown.height);
}

function readEstimateForm() {
  return {
    audioTracks: chosenAudioStreams(),
    trimEnabled: trimActive(),
    trimStart: $("#trim-start").value,
    trimEnd: $("#trim-end").value,
    videoBitrate: $("#vbitrate").value,
    audioCodec: $("#acodec").value,
    audioBitrate: $("#abitrate").value,
    pixelRatio: pixelRatio(),
  };
}

const state = {
  // The input the "larger than the original" warning was said for: once per file, as it turns
  // larger, so that it never covers what the user's later choices make the line say.
  largerSaidFor: null,
  // The warning's text while it is on show: the next estimate withdraws or recomputes it.
  largerShown: null,
};

function largerText(bytes, media) {
  if (!isPositiveFinite(bytes) || !isPositiveFinite(media?.size_bytes) || bytes <= media.size_bytes) return null;
  const [output, source] = [formatBytes(bytes), formatBytes(media.size_bytes)];
  // Two sizes that read alike tell the user nothing.
  return output === source ? null : `L'output sarà più grande dell'originale (≈ ${output} contro ${source})`;
}

// Said before the start: the chosen bitrate makes the output larger than the source. bytes:
// the estimate, null when there is none (a size limit, no file, nothing probed yet). A warning
// still on show that the new estimate makes untrue goes, or says the new sizes.
function warnWhenLarger(bytes, media) {
  const text = largerText(bytes, media);
  const input = $("#input-path").value;
  const onShow = state.largerShown !== null && statusMessage()?.text === state.largerShown;
  if (onShow && text !== state.largerShown) {
    state.largerShown = text;
    if (text === null) clearStatus();
    else showStatus(text, "warning");
  }
  if (text === null) {
    state.largerSaidFor = null;
    return;
  }
  if (state.largerSaidFor === input) return;
  state.largerSaidFor = input;
  // A refusal or a warning already on show stays.
  if (["error", "warning"].includes(statusMessage()?.kind)) return;
  state.largerShown = text;
  showStatus(text, "warning");
}

export function updateEstimate() {
  refreshSizeFields();
  const target = $("#est-size");
  const state = probeState();
  const size = targetSizeMb();
  let bytes = null;
  if ($("#input-path").value.trim() === "") {
    target.textContent = "-";
  } else if (state === "loading") {
    target.textContent = "Analisi...";
  } else if (state === "done" && (hasNoVideo(probedMedia()) || isUnreadable(probedMedia()))) {
    // Nothing to convert: no size to promise.
    target.textContent = "N/D";
  } else if (size) {
    // What the output should weigh, and at most: both in the estimate's own MB.
    const limit = targetBytes(size);
    const expected = state === "error" ? null : estimateOutputBytes(probedMedia(), readEstimateForm());
    target.textContent =
      expected === null ? `≤ ${formatBytes(limit)}` : `≈ ${formatBytes(Math.min(expected, limit))}, al massimo ${formatBytes(limit)}`;
  } else if (state === "error") {
    target.textContent = "N/D";
  } else {
    bytes = estimateOutputBytes(probedMedia(), readEstimateForm());
    target.textContent = bytes === null ? "N/D" : formatBytes(bytes);
  }
  warnWhenLarger(bytes, probedMedia());
  sayToneMap();
  // The status line repeats it, since the panel holding it is mostly closed.
  showEstimate(target.textContent);
  // Whatever changes the size may change the time.
  scheduleTimeEstimate();
}
