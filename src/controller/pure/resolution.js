// "Risoluzione": the output's picture size for a chosen height. The width follows the picture
// as it is shown (sample aspect, rotation), rounded to an even number; never enlarged. A mirror
// of the native side's (native/src/convert/picture_scale.cpp). Pure: no page state.

import { mainVideo } from "./media-streams.js";

// The picture of the probed media's first video stream (cover pictures aside), or null:
// { width, height, sarNum, sarDen, rotation }.
export function pictureOf(media) {
  const video = mainVideo(media);
  if (!video || !(video.width > 0) || !(video.height > 0)) return null;
  const ratio = /^(\d+):(\d+)$/.exec(typeof video.sample_aspect_ratio === "string" ? video.sample_aspect_ratio : "");
  const sarNum = ratio ? Number(ratio[1]) : 1;
  const sarDen = ratio ? Number(ratio[2]) : 1;
  const usable = sarNum > 0 && sarDen > 0;
  return {
    width: video.width,
    height: video.height,
    sarNum: usable ? sarNum : 1,
    sarDen: usable ? sarDen : 1,
    rotation: Number.isFinite(video.rotation) ? video.rotation : 0,
  };
}

function quarterTurn(rotation) {
  const r = ((Math.round(rotation) % 360) + 360) % 360;
  return r === 90 || r === 270;
}

function nearestEven(value) {
  const even = Math.floor(value / 2 + 0.5) * 2;
  return even < 2 ? 2 : even;
}

// The picture as shown, { width, height }, or null.
export function displaySize(picture) {
  if (!picture || !(picture.width > 0) || !(picture.height > 0)) return null;
  let width = Math.round((picture.width * picture.sarNum) / picture.sarDen);
  if (!(width > 0)) width = picture.width;
  const shown = { width, height: picture.height };
  return quarterTurn(picture.rotation) ? { width: shown.height, height: shown.width } : shown;
}

// -> { scaled: {width, height} | null, keptSource, outputHeight (or null), shown (or null) }
export function planScale(picture, maxHeight) {
  const shown = displaySize(picture);
  const plan = { scaled: null, keptSource: false, outputHeight: shown ? shown.height : null, shown };
  if (!Number.isFinite(maxHeight) || maxHeight <= 0) return plan;
  const height = maxHeight < 2 ? 2 : maxHeight - (maxHeight % 2);
  if (!shown) {
    plan.outputHeight = null;
    return plan;
  }
  if (height >= shown.height) {
    plan.keptSource = true;
    return plan;
  }
  plan.scaled = { width: nearestEven((height * shown.width) / shown.height), height };
  plan.outputHeight = height;
  return plan;
}
