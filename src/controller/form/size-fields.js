// "Dimensione massima" and "Risoluzione" in the form. A target size takes the video bitrate
// over (the field shows the bitrate computed for the size and cannot be typed in), and two
// passes where the encoder can (one pass with limits for a hardware choice); clearing it gives
// the typed values back. The native side plans again from what it probes and decides.

import { $ } from "../elements.js";
import { sayAboutForm } from "./form-notes.js";
import { syncPasses } from "./form-rules.js";
import { probedMedia } from "../input/media.js";
import { pictureOf, planScale } from "../pure/resolution.js";
import { croppedPicture } from "../input/black-bars.js";
import { mainVideo, mediaStreams, streamsOfKind } from "../pure/media-streams.js";
import { defaultQualityKbps, encodedPixels, frameRateValue } from "../pure/default-quality-rate.js";
import { keptRateText, planTargetSize } from "../pure/target-size.js";
import { chosenAudioStreams } from "./tracks.js";
import { trimActive } from "../trim/trim-range.js";
import { isPositiveFinite, parseOptionalFloat, parseOptionalInt } from "../pure/values.js";

// Audio rates as the native side counts them (kbps).
const ENCODED_AUDIO_KBPS = { aac: 192, mp3: 192, opus: 160 };
const COPIED_AUDIO_UNKNOWN_KBPS = 320;
// Hardware families run one pass.
const ONE_PASS_HW = new Set(["nvenc", "qsv", "amf"]);
const HW_CODECS = new Set(["h264", "hevc"]);

const TARGET_INVALID_TEXT = "Dimensione massima non valida: indica un numero di MB maggiore di zero";
const TARGET_NO_DURATION_TEXT = "Dimensione massima: la durata del file non è nota, impossibile calcolare il bitrate video";

const state = {
  // What vbitrate, passes and rcmode held before a target size took them over.
  held: null,
  // What a start would be refused for in the size, as the note says it; null when nothing.
  refusal: null,
};

// The size's refusal a start would meet (an unreachable size, no size, no duration), or null.
export function targetSizeRefusal() {
  return targetSizeMb() === null ? null : state.refusal;
}

// The typed size: null when empty; 0 when typed but not a size (the native side refuses it).
// A decimal comma counts as a point.
export function targetSizeMb() {
  const text = String($("#target-size").value ?? "").trim();
  if (text === "") return null;
  const value = parseOptionalFloat(text.replace(",", "."));
  return value !== null && value > 0 ? value : 0;
}

export function maxHeight() {
  return parseOptionalInt($("#resolution").value);
}

// What the user chose for vbitrate, passes or rcmode while a target size shows its own; null
// for other controls, or with no size.
export function heldValue(id) {
  return state.held && id in state.held ? state.held[id] : null;
}

// Drops what a target size held back, leaving the controls free (settings replace them).
export function forgetHeldValues() {
  if (!state.held) return;
  state.held = null;
  $("#vbitrate").readOnly = false;
  $("#rcmode").disabled = false;
}

// The rate of each audio track the output will hold (the ticked ones of "Tracce", every one when
// the section shows none, one when the probe listed no streams): an encoded one at its rate, a
// copied one at the source's (320 when unknown), as the native side counts them.
export function writtenAudioKbps(media, acodec, typedKbps) {
  const chosen = chosenAudioStreams() ?? streamsOfKind(media, "audio");
  const tracks = chosen ?? [null];
  const encoded = acodec in ENCODED_AUDIO_KBPS ? typedKbps ?? ENCODED_AUDIO_KBPS[acodec] : null;
  return tracks.map((track) => {
    if (encoded !== null) return encoded;
    return isPositiveFinite(track?.bitrate_bps) ? Math.ceil(track.bitrate_bps / 1000) : COPIED_AUDIO_UNKNOWN_KBPS;
  });
}

// What the source's video spends (kbps, rounded up), as the native side counts it: its
// stream's rate, else the whole file's less the other streams' told rates; null when unknown.
export function sourceVideoKbps(media) {
  const streams = mediaStreams(media);
  const video = mainVideo(media);
  if (streams !== null && video === null) return null;
  if (isPositiveFinite(video?.bitrate_bps)) return Math.ceil(video.bitrate_bps / 1000);
  if (!isPositiveFinite(media?.bitrate_bps)) return null;
  let rest = media.bitrate_bps;
  for (const stream of streams ?? []) {
    if (stream !== video && isPositiveFinite(stream?.bitrate_bps)) rest -= Math.min(rest, stream.bitrate_bps);
  }
  return rest > 0 ? Math.ceil(rest / 1000) : null;
}

// What the chosen codec spends at its default quality on the output's picture and frame rate,
// as the native side estimates it; null when unknown.
function currentDefaultQualityKbps(media, scale) {
  const pixels = encodedPixels(croppedPicture(pictureOf(media)), scale);
  const fps = frameRateValue($("#fps").value) ?? mainVideo(media)?.frame_rate;
  return pixels === null ? null : defaultQualityKbps($("#vcodec").value, pixels, fps);
}

// The duration converted: the trim range when it counts, the file's otherwise.
function convertedSeconds(media) {
  const duration = media?.duration_seconds;
  if (!isPositiveFinite(duration)) return null;
  if (trimActive()) {
    const start = parseOptionalFloat($("#trim-start").value);
    const end = parseOptionalFloat($("#trim-end").value);
    if (start !== null && end !== null && end > start) return end - start;
  }
  return duration;
}

// The output picture for the current input and choice.
export function currentScale() {
  return planScale(croppedPicture(pictureOf(probedMedia())), maxHeight());
}

function resolutionNote(scale) {
  if (maxHeight() === null || !scale.shown) return "";
  if (scale.keptSource) {
    return `Il video è alto ${scale.shown.height} pixel: resta ${scale.shown.width}×${scale.shown.height}, non viene ingrandito.`;
  }
  return scale.scaled ? `Uscita: ${scale.scaled.width}×${scale.scaled.height}.` : "";
}

function oneHardwarePass() {
  return ONE_PASS_HW.has($("#hw").value) && HW_CODECS.has($("#vcodec").value);
}

// Takes the bitrate, passes and rate control over while a size is typed, and gives them back
// when it is cleared; shows the computed bitrate and what the form has to say.
export function refreshSizeFields() {
  const vbitrate = $("#vbitrate");
  const passes = $("#passes");
  const rcmode = $("#rcmode");
  const target = targetSizeMb();
  const scale = currentScale();
  sayAboutForm("resolution", resolutionNote(scale));
  state.refusal = null;

  if (target === null) {
    if (state.held) {
      vbitrate.value = state.held.vbitrate;
      passes.value = state.held.passes;
      rcmode.value = state.held.rcmode;
      state.held = null;
      vbitrate.readOnly = false;
      rcmode.disabled = false;
      syncPasses({ force: false });
    }
    sayAboutForm("target-size", "");
    return;
  }

  if (!state.held) state.held = { vbitrate: vbitrate.value, passes: passes.value, rcmode: rcmode.value };
  vbitrate.readOnly = true;
  rcmode.disabled = true;
  passes.disabled = true;
  const onePass = oneHardwarePass();
  rcmode.value = onePass ? "cbr" : "vbr";
  passes.value = onePass ? "1" : "2";

  if (target === 0) {
    vbitrate.value = "";
    state.refusal = TARGET_INVALID_TEXT;
    sayAboutForm("target-size", TARGET_INVALID_TEXT);
    return;
  }
  const media = probedMedia();
  const seconds = convertedSeconds(media);
  if (seconds === null) {
    vbitrate.value = "";
    state.refusal = media && $("#input-path").value.trim() !== "" ? TARGET_NO_DURATION_TEXT : null;
    sayAboutForm("target-size", state.refusal ?? "");
    return;
  }
  const acodec = $("#acodec").value;
  const input = {
    targetMb: target,
    durationSeconds: seconds,
    audioKbps: writtenAudioKbps(media, acodec, acodec === "copy" ? null : parseOptionalInt($("#abitrate").value)),
    container: $("#container").value,
    outputHeight: scale.outputHeight,
    sourceVideoKbps: sourceVideoKbps(media),
    defaultQualityKbps: currentDefaultQualityKbps(media, scale),
  };
  const plan = planTargetSize(input);
  vbitrate.value = plan.refusal ? "" : String(plan.videoKbps);
  state.refusal = plan.refusal ?? null;
  sayAboutForm("target-size", plan.refusal ?? (plan.keptSource ? keptRateText(input) : ""));
}
