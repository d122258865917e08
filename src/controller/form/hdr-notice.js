// Said before the start: an HDR picture that the chosen codec writes as SDR is tone mapped, in
// the words the engine's notice uses when the run starts (native/src/convert/planning/
// picture_plan.cpp decides; this mirrors its rule for the form's codec).

import { $ } from "../elements.js";
import { probedMedia } from "../input/media.js";
import { mainVideo } from "../pure/media-streams.js";
import { clearStatus, statusMessage, tell } from "../status-line.js";

// codec -> [keeps 10 bit (and so HDR), name in the notice]
const CODECS = {
  h264: [false, "H.264"],
  hevc: [true, "HEVC"],
  vp9: [true, "VP9"],
  av1: [true, "AV1"],
};

// The notice for this picture and codec, or null when the picture stays as it is.
export function toneMapText(video, vcodec) {
  const codec = CODECS[vcodec];
  if (!video || !codec || typeof video.dynamic_range !== "string" || video.dynamic_range === "sdr") return null;
  const [tenBit, label] = codec;
  if (tenBit && Number.isFinite(video.bit_depth) && video.bit_depth > 8) return null;
  return `HDR convertito in SDR: ${tenBit ? "l'uscita a 8 bit non conserva l'HDR" : `${label} non conserva l'HDR`}`;
}

const state = {
  // "input\ntext" of the notice said last: said once as the choices make it true, withdrawn
  // when they make it untrue while it is still on show.
  said: null,
  text: null,
};

export function sayToneMap() {
  const text = toneMapText(mainVideo(probedMedia()), $("#vcodec").value);
  const key = text === null ? null : `${$("#input-path").value}\n${text}`;
  if (key !== null && key !== state.said && statusMessage()?.text !== text) tell(text, "warning");
  else if (text === null && state.text !== null && statusMessage()?.text === state.text) clearStatus();
  state.said = key;
  state.text = text;
}
