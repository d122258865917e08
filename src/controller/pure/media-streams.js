// The input's streams as probe_media lists them: pure helpers over the probe record.

// The streams, or null when the probe could not tell them.
export function mediaStreams(record) {
  return Array.isArray(record?.streams) ? record.streams.filter((s) => s !== null && typeof s === "object") : null;
}

export function streamsOfKind(record, kind) {
  const streams = mediaStreams(record);
  return streams === null ? null : streams.filter((s) => s.kind === kind);
}

// The picture of the file: its first video stream that is not a cover image, or null.
export function mainVideo(record) {
  return streamsOfKind(record, "video")?.find((s) => s.attached_picture !== true) ?? null;
}

// True only when the probe listed the streams and none of them is a video to convert.
export function hasNoVideo(record) {
  return mediaStreams(record) !== null && mainVideo(record) === null;
}

// A language tag worth showing ("und" is the files' "unknown").
export function knownLanguage(stream) {
  const language = stream?.language;
  return typeof language === "string" && language !== "" && language !== "und" ? language : null;
}

const CODEC_LABELS = {
  h264: "H.264",
  hevc: "H.265",
  vp8: "VP8",
  vp9: "VP9",
  av1: "AV1",
  mpeg4: "MPEG-4",
  mpeg2video: "MPEG-2",
  mjpeg: "MJPEG",
  prores: "ProRes",
  aac: "AAC",
  mp3: "MP3",
  opus: "Opus",
  vorbis: "Vorbis",
  ac3: "AC-3",
  eac3: "E-AC-3",
  dts: "DTS",
  flac: "FLAC",
  alac: "ALAC",
  truehd: "TrueHD",
  subrip: "SRT",
  ass: "ASS",
  ssa: "SSA",
  mov_text: "MOV_TEXT",
  webvtt: "WebVTT",
  hdmv_pgs_subtitle: "PGS",
  dvd_subtitle: "VobSub",
  dvb_subtitle: "DVB",
};

export function codecLabel(codec) {
  if (typeof codec !== "string" || codec === "") return "?";
  return CODEC_LABELS[codec] ?? (codec.startsWith("pcm_") ? "PCM" : codec.toUpperCase());
}

// 25 → "25", 29.97002997 → "29.97".
export function frameRateText(rate) {
  return typeof rate === "number" && Number.isFinite(rate) && rate > 0 ? String(Math.round(rate * 100) / 100) : null;
}
