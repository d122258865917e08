// "Dimensione massima" as arithmetic: the video bitrate that fills a size, the refusal when no
// usable picture fits, the smallest size that can be reached. A mirror of the native side's
// (native/src/convert/target_size.cpp), which decides; one table of cases checks both.
// Pure: no page state, no imports.

// MB of 1,000,000 bytes.
export const BYTES_PER_MEGABYTE = 1_000_000;

// [height up to, kbps]: below these video rates the picture is useless.
export const VIDEO_FLOORS = [
  [144, 30],
  [240, 60],
  [360, 100],
  [480, 150],
  [720, 300],
  [1080, 500],
  [1440, 900],
  [2160, 1500],
];

// container -> [fixed bytes, bytes per second, share of the payload]
const OVERHEADS = {
  mp4: [1500, 700, 0.003],
  mov: [1500, 700, 0.003],
  mkv: [1500, 600, 0.003],
  webm: [1500, 600, 0.003],
};
const UNKNOWN_CONTAINER = [4000, 1000, 0.01];

export const TARGET_AIM = 0.97;

export function videoFloorKbps(outputHeight) {
  if (!Number.isFinite(outputHeight)) return VIDEO_FLOORS[0][1];
  for (const [height, kbps] of VIDEO_FLOORS) if (outputHeight <= height) return kbps;
  return VIDEO_FLOORS[VIDEO_FLOORS.length - 1][1];
}

export function targetBytes(targetMb) {
  const bytes = Math.floor(targetMb * BYTES_PER_MEGABYTE);
  return bytes > 0 ? bytes : 0;
}

function overheadOf(container) {
  return OVERHEADS[container] ?? UNKNOWN_CONTAINER;
}

function audioTotal(input) {
  return input.audioKbps.reduce((sum, kbps) => sum + kbps, 0);
}

function fixedOverhead(input) {
  const [fixed, perSecond] = overheadOf(input.container);
  return fixed + perSecond * input.durationSeconds;
}

function fileBytes(input, videoKbps) {
  const payload = ((videoKbps + audioTotal(input)) * 1000 * input.durationSeconds) / 8;
  return fixedOverhead(input) + (1 + overheadOf(input.container)[2]) * payload;
}

function videoKbpsFor(input, bytes) {
  const payload = (bytes - fixedOverhead(input)) / (1 + overheadOf(input.container)[2]);
  return (payload * 8) / (1000 * input.durationSeconds) - audioTotal(input);
}

export function smallestReachableBytes(input) {
  return Math.max(0, Math.ceil(fileBytes(input, videoFloorKbps(input.outputHeight)) / TARGET_AIM));
}

function fixedText(units, decimals) {
  const scale = decimals === 2 ? 100 : 10;
  return `${Math.floor(units / scale)}.${String(units % scale).padStart(decimals, "0")}`;
}

// Rounded up: two decimals under 10 MB, one under 1000 MB, none from there.
export function megabytesText(bytes) {
  if (bytes < 10_000_000) return fixedText(Math.ceil(bytes / 10_000), 2);
  if (bytes < 1_000_000_000) return fixedText(Math.ceil(bytes / 100_000), 1);
  return String(Math.ceil(bytes / 1_000_000));
}

// A size as typed back: "25", "9.5".
export function targetText(targetMb) {
  return String(targetMb);
}

function fillingVideoKbps(input) {
  return Math.floor(videoKbpsFor(input, targetBytes(input.targetMb) * TARGET_AIM));
}

const known = (kbps) => Number.isFinite(kbps) && kbps > 0;

// The most a size limit lets the video spend: the source's rate, or the encoder's default
// quality when that is lower (or the one known; the estimate never under the floor of the
// output's height); null when neither is.
export function keptRateKbps(input) {
  // The estimate is a guess from the picture's size alone: never a rate under the useful floor.
  const estimate = known(input.defaultQualityKbps) ? Math.max(input.defaultQualityKbps, videoFloorKbps(input.outputHeight)) : null;
  const rates = [input.sourceVideoKbps, estimate].filter(known);
  return rates.length > 0 ? Math.min(...rates) : null;
}

// The size is a limit: a video whose kept rate is no more than what fills it keeps that rate.
export function sourceFitsTarget(input) {
  const kept = keptRateKbps(input);
  return kept !== null && kept <= fillingVideoKbps(input);
}

export function alreadyUnderText(targetMb) {
  return `Il file è già sotto ${targetText(targetMb)} MB: nessun aumento di bitrate`;
}

export function defaultQualityUnderText(targetMb) {
  return `Alla qualità predefinita il file resta sotto ${targetText(targetMb)} MB: nessun aumento di bitrate`;
}

// The first when the source itself fits, else the second.
export function keptRateText(input) {
  const sourceUnder = known(input.sourceVideoKbps) && input.sourceVideoKbps <= fillingVideoKbps(input);
  return sourceUnder ? alreadyUnderText(input.targetMb) : defaultQualityUnderText(input.targetMb);
}

// input: { targetMb, durationSeconds, audioKbps: [..], container, outputHeight (or null),
// sourceVideoKbps (or null), defaultQualityKbps (or null) } -> { videoKbps, keptSource } or { refusal }
export function planTargetSize(input) {
  if (sourceFitsTarget(input)) return { videoKbps: keptRateKbps(input), keptSource: true };
  const video = fillingVideoKbps(input);
  const floor = videoFloorKbps(input.outputHeight);
  const reachable = `. La dimensione più piccola raggiungibile è ${megabytesText(smallestReachableBytes(input))} MB.`;
  if (video <= 0 && input.audioKbps.length > 0) {
    return {
      refusal: `Dimensione massima non raggiungibile: l'audio da solo occupa più di ${targetText(input.targetMb)} MB${reachable}`,
    };
  }
  if (video < floor) {
    const height = Number.isFinite(input.outputHeight) ? ` per un video alto ${input.outputHeight} pixel` : "";
    return {
      refusal: `Dimensione massima non raggiungibile: il video scenderebbe a ${Math.max(video, 0)} kbps, sotto il minimo utile di ${floor} kbps${height}${reachable}`,
    };
  }
  return { videoKbps: Math.min(video, 4294967295), keptSource: false };
}
