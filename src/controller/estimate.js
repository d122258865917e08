// The output size estimate.

import { $ } from "./elements.js";
import { probedMedia, probeState } from "./media.js";
import { showEstimate } from "./status-line.js";
import { trimActive } from "./trim-range.js";
import { formatBytes, isFiniteNumber, isPositiveFinite, parseOptionalFloat, parseOptionalInt } from "./values.js";

// Audio rate assumed for the estimate when the user typed none (kbps).
const DEFAULT_AUDIO_KBPS = { aac: 192, mp3: 192, opus: 160 };
const COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE = 192;

// media: { duration_seconds, size_bytes, bitrate_bps } or null.
// form: the raw texts of the controls the estimate reads.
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

  let audio;
  if (form.audioCodec === "copy") {
    if (source !== null && video !== null) {
      audio = Math.max(0, source - video);
    } else if (source !== null) {
      return Math.round((source * 1000 * effective) / 8);
    } else {
      audio = COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE;
    }
  } else if (typedAudio !== null) {
    audio = typedAudio;
  } else {
    audio = DEFAULT_AUDIO_KBPS[form.audioCodec] ?? COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE;
  }

  if (video === null) return null;
  return Math.round(((video + audio) * 1000 * effective) / 8);
}

function readEstimateForm() {
  return {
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
  // The status line repeats it, since the panel holding it is mostly closed.
  showEstimate(target.textContent);
}
