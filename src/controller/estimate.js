// The output size estimate.

import { $ } from "./elements.js";
import { probedMedia, probeState } from "./media.js";
import { streamsOfKind } from "./media-streams.js";
import { chosenAudioStreams } from "./tracks.js";
import { trimActive } from "./trim-range.js";
import { formatBytes, isFiniteNumber, isPositiveFinite, parseOptionalFloat, parseOptionalInt } from "./values.js";

// Audio rate assumed for the estimate when the user typed none (kbps).
const DEFAULT_AUDIO_KBPS = { aac: 192, mp3: 192, opus: 160 };
const COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE = 192;

// media: { duration_seconds, size_bytes, bitrate_bps, streams? } or null.
// form: the raw texts of the controls the estimate reads, and audioTracks: the chosen audio
// streams (null or absent: all of them).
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
    return Math.round((source * 1000 * effective) / 8);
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

function readEstimateForm() {
  return {
    audioTracks: chosenAudioStreams(),
    trimEnabled: trimActive(),
    trimStart: $("#trim-start").value,
    trimEnd: $("#trim-end").value,
    videoBitrate: $("#vbitrate").value,
    audioCodec: $("#acodec").value,
    audioBitrate: $("#abitrate").value,
  };
}

export function updateEstimate() {
  const target = $("#est-size");
  const state = probeState();
  if ($("#input-path").value.trim() === "") {
    target.textContent = "-";
  } else if (state === "loading") {
    target.textContent = "Analisi...";
  } else if (state === "error") {
    target.textContent = "N/D";
  } else {
    const bytes = estimateOutputBytes(probedMedia(), readEstimateForm());
    target.textContent = bytes === null ? "N/D" : formatBytes(bytes);
  }
}
