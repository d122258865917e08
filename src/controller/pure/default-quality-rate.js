// What an encoder spends at its default quality, estimated from the picture it encodes: bits
// per pixel per frame for each codec. A mirror of the native side's
// (native/src/convert/default_quality_rate.cpp), which explains the figures; one table of cases
// checks both. Pure: no page state, no imports.

// codec -> bits per pixel per frame at the default quality
export const DEFAULT_QUALITY_BITS_PER_PIXEL = {
  h264: 0.21,
  hevc: 0.14,
  vp9: 0.19,
  av1: 0.17,
};

// kbps (rounded up) for `pixels` a frame at `fps`; null for an unknown codec, picture or rate.
export function defaultQualityKbps(codec, pixels, fps) {
  const bpp = Object.hasOwn(DEFAULT_QUALITY_BITS_PER_PIXEL, codec) ? DEFAULT_QUALITY_BITS_PER_PIXEL[codec] : null;
  if (bpp === null || !(pixels > 0) || !Number.isFinite(fps) || !(fps > 0)) return null;
  return Math.min(Math.max(Math.ceil((bpp * pixels * fps) / 1000), 1), 4294967295);
}

// The pixels of a frame the encoder receives: the scaled size, else the source's as stored.
export function encodedPixels(picture, scale) {
  if (scale?.scaled) return scale.scaled.width * scale.scaled.height;
  if (!picture || !(picture.width > 0) || !(picture.height > 0)) return null;
  return picture.width * picture.height;
}

// "N/D" or a plain number, above 0 and finite, as the probe reads ffprobe's rates; else null.
export function frameRateValue(text) {
  const match = /^\s*([0-9.]+)(?:\/([0-9.]+))?\s*$/.exec(String(text ?? ""));
  if (!match) return null;
  const value = match[2] === undefined ? Number(match[1]) : Number(match[1]) / Number(match[2]);
  return Number.isFinite(value) && value > 0 ? value : null;
}
