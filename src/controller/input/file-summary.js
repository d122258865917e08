// The line under the input: what the chosen file is, as the probe told it.

import { $ } from "../elements.js";
import { refreshBlackBars } from "./black-bars.js";
import { codecLabel, frameRateText, hasNoVideo, knownLanguage, mainVideo, streamsOfKind } from "../pure/media-streams.js";
import { tell } from "../status-line.js";
import { formatBytes, formatDurationSeconds, isFiniteNumber, isPositiveFinite } from "../pure/values.js";

export const NO_VIDEO_TEXT = "Il file non contiene video: verrà convertito solo l'audio";
export const UNREADABLE_TEXT = "Il file non sembra un video leggibile: non se ne ricava la durata";

// A probe record that tells no duration: most likely a damaged file or no video at all (the
// log keeps the probe's own words).
export function isUnreadable(record) {
  return record !== null && typeof record === "object" && !isPositiveFinite(record.duration_seconds);
}

function languages(streams) {
  const seen = [...new Set(streams.map(knownLanguage).filter((l) => l !== null))];
  return seen.length > 0 ? ` (${seen.join(", ")})` : "";
}

const DYNAMIC_RANGES = {
  hlg: "HDR (HLG)",
  pq: "HDR10",
  dolby_vision: "Dolby Vision (si converte lo strato di base)",
};

// What the picture is beyond its size and codec, where it matters to players: its dynamic
// range, a depth above 8 bit, chroma other than 4:2:0, interlacing.
export function pictureTraits(video) {
  const traits = [];
  const range = DYNAMIC_RANGES[video.dynamic_range];
  if (typeof range === "string") traits.push(range);
  if (isPositiveFinite(video.bit_depth) && video.bit_depth > 8) traits.push(`${video.bit_depth} bit`);
  if (video.chroma === "4:2:2" || video.chroma === "4:4:4") traits.push(video.chroma);
  if (video.interlaced === true) traits.push("interlacciato");
  return traits;
}

function countText(count, one, many, none) {
  if (count === 0) return none;
  return count === 1 ? `1 ${one}` : `${count} ${many}`;
}

// "1:30 · 1920×1080 29.97 fps · HEVC · HDR (HLG) · 10 bit · 2 tracce audio (ita, eng) · 1 sottotitolo (ita) · 20.5 MB · 1832 kb/s";
// the parts the probe did not tell are left out.
export function describeMedia(record) {
  if (record === null || typeof record !== "object") return "";
  const parts = [];
  if (isPositiveFinite(record.duration_seconds)) parts.push(formatDurationSeconds(record.duration_seconds));
  const audio = streamsOfKind(record, "audio");
  const subtitles = streamsOfKind(record, "subtitle");
  if (audio !== null) {
    const video = mainVideo(record);
    if (video === null) {
      parts.push("Nessuna traccia video");
    } else {
      const size = isPositiveFinite(video.width) && isPositiveFinite(video.height) ? `${video.width}×${video.height}` : null;
      const rate = frameRateText(video.frame_rate);
      const picture = [size, rate === null ? null : `${rate} fps`].filter((p) => p !== null).join(" ");
      if (picture !== "") parts.push(picture);
      parts.push(codecLabel(video.codec));
      parts.push(...pictureTraits(video));
    }
    parts.push(countText(audio.length, "traccia audio", "tracce audio", "nessuna traccia audio") + languages(audio));
    parts.push(countText(subtitles.length, "sottotitolo", "sottotitoli", "nessun sottotitolo") + languages(subtitles));
  }
  if (isPositiveFinite(record.size_bytes)) parts.push(formatBytes(record.size_bytes));
  if (isFiniteNumber(record.bitrate_bps) && record.bitrate_bps > 0) parts.push(`${Math.round(record.bitrate_bps / 1000)} kb/s`);
  return parts.join(" · ");
}

// The one place the page says that the file has no video: the status line and the log.
export function reportNoVideo() {
  tell(NO_VIDEO_TEXT, "info");
}

// Shows the line for a newly probed input (nothing when the probe gave no record) and says
// so once when the file has no video.
export function showFileSummary(record) {
  const line = $("#file-summary");
  const described = describeMedia(record);
  const text = isUnreadable(record) ? [UNREADABLE_TEXT, described].filter((t) => t !== "").join(" · ") : described;
  line.textContent = text;
  line.hidden = text === "";
  if (hasNoVideo(record)) reportNoVideo();
  refreshBlackBars({ hasVideo: record !== null && typeof record === "object" && !hasNoVideo(record) });
}

export function clearFileSummary() {
  const line = $("#file-summary");
  line.textContent = "";
  line.hidden = true;
}
