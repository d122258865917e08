// How a queue item reads in its row: the file name, one line of its settings, its state.

import { splitPath } from "../form/output.js";
import { displayPath } from "../pure/path-text.js";
import { clamp, formatDurationSeconds, isFiniteNumber } from "../pure/values.js";

const VIDEO_CODECS = { h264: "H.264", hevc: "H.265 / HEVC", vp9: "VP9", av1: "AV1" };
const AUDIO_CODECS = { aac: "AAC", opus: "Opus", mp3: "MP3" };

// state -> [text, badge classes]
const STATES = {
  waiting: ["In attesa", "text-bg-light border"],
  running: ["In corso", "text-bg-warning"],
  done: ["Convertito", "text-bg-success"],
  error: ["Errore", "text-bg-danger"],
  cancelled: ["Annullato", "text-bg-secondary"],
  interrupted: ["Interrotto", "text-bg-dark"],
};
const ENDED = new Set(["done", "error", "cancelled", "interrupted"]);

export function isEnded(state) {
  return ENDED.has(state);
}

// The name as shown (bytes that are not UTF-8 as replacement characters).
export function fileName(path) {
  return splitPath(displayPath(path)).base;
}

function audioText(request) {
  if (request.acodec === "copy") return "Audio copia";
  const codec = AUDIO_CODECS[request.acodec] ?? String(request.acodec ?? "");
  return isFiniteNumber(request.audio_bitrate_kbps) ? `Audio ${codec} ${request.audio_bitrate_kbps} kbps` : `Audio ${codec}`;
}

function trimText(request) {
  const start = request.trim_start_seconds;
  const end = request.trim_end_seconds;
  if (!isFiniteNumber(start) && !isFiniteNumber(end)) return null;
  const to = isFiniteNumber(end) ? formatDurationSeconds(end) : "fine";
  return `Trim ${formatDurationSeconds(isFiniteNumber(start) ? start : 0)}–${to}`;
}

// "Velocità" away from Standard, as the form names it.
const SPEED_TEXTS = { fastest: "Velocità massima", fast: "Velocità veloce", small: "Velocità lenta" };

// "MP4 · H.264 2500 kbps · Audio copia · 1 pass · 720p · Max 25 MB · Velocità veloce · SSIM 0,98 · Trim 0:05–0:15"
export function settingsSummary(request) {
  const codec = VIDEO_CODECS[request.vcodec] ?? String(request.vcodec ?? "");
  const video = isFiniteNumber(request.video_bitrate_kbps) ? `${codec} ${request.video_bitrate_kbps} kbps` : codec;
  const parts = [
    String(request.container ?? "").toUpperCase(),
    video,
    audioText(request),
    `${request.pass_count === 2 ? 2 : 1} pass`,
  ];
  if (isFiniteNumber(request.max_height)) parts.push(`${request.max_height}p`);
  if (isFiniteNumber(request.target_size_mb)) parts.push(`Max ${request.target_size_mb} MB`);
  if (Object.hasOwn(SPEED_TEXTS, request.speed)) parts.push(SPEED_TEXTS[request.speed]);
  if (isFiniteNumber(request.quality_target)) parts.push(`SSIM ${String(request.quality_target).replace(".", ",")}`);
  const trim = trimText(request);
  if (trim) parts.push(trim);
  return parts.join(" · ");
}

// The state's text ("In corso 42%" while the running item reports progress) and look.
export function stateLook(state, percent) {
  const [text, badge] = STATES[state] ?? STATES.waiting;
  if (state === "running" && isFiniteNumber(percent)) {
    return { text: `${text} ${Math.round(clamp(percent, 0, 100))}%`, badge };
  }
  return { text, badge };
}
