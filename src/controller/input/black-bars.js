// "Rimuovi bande nere": what the native side finds of the chosen file's black bars, shown
// under the file line, and the kept picture the size estimate follows. The conversion asks the
// same detection, which keeps its answer for the file and range: nothing is measured twice.

import { $ } from "../elements.js";
import { invoke } from "../shell.js";
import { pathFieldValue } from "../pure/path-text.js";
import { requestedTrim } from "../trim/trim-range.js";
import { errorText, isPlainObject, isPositiveFinite } from "../pure/values.js";
import { updateEstimate } from "../form/estimate.js";

export const NO_BARS_TEXT = "Nessuna banda nera";
export const SEARCHING_TEXT = "Bande nere: ricerca in corso…";

const state = {
  asked: 0, // questions so far: only the latest may show its answer
  found: null, // { path, answer } of the latest answer
};

export function cropWanted() {
  return $("#crop").checked;
}

// "Bande nere: 640×272 utile su 640×360", or NO_BARS_TEXT; "" for an answer that is none.
export function blackBarsText(answer) {
  if (!isPlainObject(answer) || !isPositiveFinite(answer.width) || !isPositiveFinite(answer.height)) return "";
  const crop = answer.crop;
  if (!isPlainObject(crop)) return NO_BARS_TEXT;
  return `Bande nere: ${crop.width}×${crop.height} utile su ${answer.width}×${answer.height}`;
}

function show(text) {
  const line = $("#file-crop");
  line.textContent = text;
  line.hidden = text === "";
}

// The picture the encoder gets when the crop is on and its answer is for the current file:
// the kept sides, stored sides swapped back for a picture turned by a quarter.
export function croppedPicture(picture) {
  const crop = state.found?.answer?.crop;
  if (picture === null || !cropWanted() || !isPlainObject(crop)) return picture;
  if (state.found.path !== pathFieldValue($("#input-path")).trim()) return picture;
  const turn = ((picture.rotation % 360) + 360) % 360;
  const quarter = turn === 90 || turn === 270;
  return { ...picture, width: quarter ? crop.height : crop.width, height: quarter ? crop.width : crop.height };
}

// Asks for the current file when the box is ticked and the file has video; clears otherwise.
export async function refreshBlackBars({ hasVideo = true } = {}) {
  state.asked += 1;
  const token = state.asked;
  const path = pathFieldValue($("#input-path")).trim();
  if (!cropWanted() || path === "" || !hasVideo) {
    state.found = null;
    show("");
    updateEstimate();
    return;
  }
  show(SEARCHING_TEXT);
  const trim = requestedTrim();
  let text;
  let answer = null;
  try {
    answer = await invoke("detect_crop", { inputPath: path, trimStartSeconds: trim.start, trimEndSeconds: trim.end });
    text = blackBarsText(answer);
  } catch (e) {
    const said = errorText(e);
    text = said.startsWith("Bande nere") ? said : `Bande nere: ${said}`;
  }
  if (token !== state.asked) return;
  state.found = answer === null ? null : { path, answer };
  show(text);
  updateEstimate();
}

export function attachBlackBars() {
  $("#crop").addEventListener("change", () => refreshBlackBars());
}
