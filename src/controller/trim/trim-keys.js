// Trim by keyboard and by typed times. The focused handle moves 0.1 s with the arrow keys
// (1 s with Shift), and Home/End take it to the ends; the start and end labels can be edited
// as times (m:ss.d or h:mm:ss.d). Both go through the same bounds as a drag, and the preview
// follows as it does for a drag.

import { updateEstimate } from "../form/estimate.js";
import { mediaDuration } from "../input/media.js";
import { seekPreview } from "./preview.js";
import { showStatus } from "../status-line.js";
import { setTrimValues, updateTrimUi } from "./trim-editor.js";
import { getCurrentTrimValues } from "./trim-range.js";
import { isFiniteNumber } from "../pure/values.js";

const SMALL_STEP = 0.1;
const LARGE_STEP = 1;
const TIME_PATTERN = /^(?:(\d+):)?(\d+):(\d{1,2}(?:[.,]\d*)?)$/;
const SECONDS_PATTERN = /^\d+(?:[.,]\d*)?$/;

export const BAD_TIME_TEXT = "Tempo non valido: scrivi m:ss.d o h:mm:ss.d";

// "1:05.3" -> 65.3, "1:02:05" -> 3725, "42.5" -> 42.5; null for anything else (seconds and
// minutes under a larger unit stay below 60).
export function parseTrimTime(text) {
  const value = String(text ?? "").trim();
  if (SECONDS_PATTERN.test(value)) return Number(value.replace(",", "."));
  const match = TIME_PATTERN.exec(value);
  if (!match) return null;
  const [, hoursText, minutesText, secondsText] = match;
  const hours = hoursText === undefined ? 0 : Number(hoursText);
  const minutes = Number(minutesText);
  const seconds = Number(secondsText.replace(",", "."));
  if (seconds >= 60 || (hoursText !== undefined && minutes >= 60)) return null;
  const total = hours * 3600 + minutes * 60 + seconds;
  return Number.isFinite(total) ? total : null;
}

// 65.34 -> "1:05.3", 3725 -> "1:02:05.0".
export function formatTrimTime(seconds) {
  const tenths = Math.round(Math.max(0, isFiniteNumber(seconds) ? seconds : 0) * 10);
  const hours = Math.floor(tenths / 36000);
  const minutes = Math.floor((tenths % 36000) / 600);
  const rest = (tenths % 600) / 10;
  const secondsText = rest.toFixed(1).padStart(4, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${secondsText}` : `${minutes}:${secondsText}`;
}

// Moves one end to the wanted time within the drag's bounds, then the preview and the estimate.
function moveEnd(which, seconds) {
  const { duration, start, end } = getCurrentTrimValues();
  if (duration === null) return;
  if (which === "start") {
    setTrimValues(seconds, end);
  } else {
    setTrimValues(start, seconds);
  }
  const moved = getCurrentTrimValues();
  seekPreview(which === "start" ? moved.start : moved.end);
  updateEstimate();
}

// The handles move only as a drag would: with "Abilita trim" ticked and a duration known.
function canMove() {
  return mediaDuration() !== null && document.getElementById("trim-enable")?.checked === true;
}

function onHandleKey(which, event) {
  if (!canMove()) return;
  const { duration, start, end } = getCurrentTrimValues();
  const current = which === "start" ? start : end;
  const step = event.shiftKey ? LARGE_STEP : SMALL_STEP;
  let wanted;
  switch (event.key) {
    case "ArrowLeft":
    case "ArrowDown":
      wanted = current - step;
      break;
    case "ArrowRight":
    case "ArrowUp":
      wanted = current + step;
      break;
    case "Home":
      wanted = 0;
      break;
    case "End":
      wanted = duration;
      break;
    default:
      return;
  }
  event.preventDefault();
  // Rounded to the tenth the range inputs keep, so steps never drift.
  moveEnd(which, Math.round(wanted * 10) / 10);
}

function labelOf(which) {
  return document.getElementById(which === "start" ? "trim-start-label" : "trim-end-label");
}

function commitLabel(which) {
  const label = labelOf(which);
  if (!label || label.getAttribute("contenteditable") !== "true") return;
  const seconds = parseTrimTime(label.textContent);
  if (seconds === null) {
    showStatus(BAD_TIME_TEXT, "warning");
  } else {
    moveEnd(which, seconds);
  }
}

function attachLabel(which) {
  const label = labelOf(which);
  if (!label) return;
  label.addEventListener("focus", () => {
    if (label.getAttribute("contenteditable") !== "true") return;
    // The exact time to edit, with its tenth.
    const { start, end } = getCurrentTrimValues();
    label.textContent = formatTrimTime(which === "start" ? start : end);
    const range = document.createRange();
    range.selectNodeContents(label);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  });
  label.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      label.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      label.dataset.cancelled = "true";
      label.blur();
    }
  });
  label.addEventListener("blur", () => {
    if (label.dataset.cancelled === "true") {
      delete label.dataset.cancelled;
    } else {
      commitLabel(which);
    }
    // Back to the label's usual text.
    updateTrimUi();
  });
}

export function attachTrimKeys() {
  for (const which of ["start", "end"]) {
    const handle = document.getElementById(which === "start" ? "trim-handle-start" : "trim-handle-end");
    handle?.addEventListener("keydown", (event) => onHandleKey(which, event));
    attachLabel(which);
  }
}
