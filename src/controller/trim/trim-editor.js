// The trim editor: the range bar with its two handles, the labels, the pointer and the
// fine-adjust keys. Elements are looked up leniently: a missing piece is skipped.

import { updateEstimate } from "../form/estimate.js";
import { mediaDuration, mediaSerial } from "../input/media.js";
import { seekPreview } from "./preview.js";
import { getCurrentTrimValues } from "./trim-range.js";
import { clamp, formatDurationSeconds, parseOptionalFloat } from "../pure/values.js";

// Fine adjustment never moves a handle more than this per pixel.
const FINE_ADJUST_MAX_SECONDS_PER_PIXEL = 0.25;
const PRIMARY_BUTTON = 0;

const state = {
  // True while Control or Meta is held: handles then move relative to themselves.
  fineAdjust: false,
  // The drag under way (see startDrag), or null.
  drag: null,
  // The input whose whole length the range was last set to (media serial).
  rangeSerial: 0,
};

function trimElements() {
  const byId = (id) => document.getElementById(id);
  return {
    enable: byId("trim-enable"),
    start: byId("trim-start"),
    end: byId("trim-end"),
    startLabel: byId("trim-start-label"),
    endLabel: byId("trim-end-label"),
    selection: byId("trim-selection"),
    handleStart: byId("trim-handle-start"),
    handleEnd: byId("trim-handle-end"),
    track: document.querySelector(".trim-track"),
  };
}

export function setTrimDisabled(disabled) {
  const el = trimElements();
  for (const input of [el.enable, el.start, el.end]) {
    if (input) input.disabled = disabled;
  }
  for (const handle of [el.handleStart, el.handleEnd]) {
    if (!handle) continue;
    handle.style.pointerEvents = disabled ? "none" : "";
    handle.style.opacity = disabled ? "0.4" : "1";
    handle.setAttribute("aria-disabled", disabled ? "true" : "false");
  }
}

// While "Abilita trim" is off the bar still shows the range and the handles are drawn as
// usual (only a disabled editor dims them), but they are announced disabled, do not move, and
// the labels cannot be edited; with it on they can be typed into.
function syncTrimInteractivity(el, usable) {
  const on = usable && Boolean(el.enable?.checked);
  el.track?.closest(".trim-range")?.classList.toggle("trim-off", !on);
  if (usable) {
    for (const handle of [el.handleStart, el.handleEnd]) {
      if (handle) handle.setAttribute("aria-disabled", on ? "false" : "true");
    }
  }
  for (const label of [el.startLabel, el.endLabel]) {
    if (!label) continue;
    if (on) {
      label.setAttribute("contenteditable", "true");
      label.setAttribute("role", "textbox");
      label.setAttribute("spellcheck", "false");
      label.tabIndex = 0;
    } else {
      if (document.activeElement === label) label.blur();
      label.removeAttribute("contenteditable");
      label.removeAttribute("role");
      label.removeAttribute("tabindex");
    }
  }
}

// A label being typed into keeps the user's text until the edit ends.
function showLabel(label, text) {
  if (document.activeElement !== label) label.textContent = text;
}

function placeHandle(handle, seconds, duration) {
  if (!handle) return;
  handle.style.left = `${duration > 0 ? (seconds / duration) * 100 : 0}%`;
  handle.setAttribute("aria-valuemax", String(duration));
  handle.setAttribute("aria-valuenow", String(seconds));
}

export function updateTrimUi() {
  const el = trimElements();
  const duration = mediaDuration();
  const complete = [el.start, el.end, el.startLabel, el.endLabel, el.selection, el.handleStart, el.handleEnd].every(
    (element) => element !== null,
  );

  if (duration === null || !complete) {
    if (el.startLabel) el.startLabel.textContent = "-";
    if (el.endLabel) el.endLabel.textContent = "-";
    if (el.selection) {
      el.selection.style.left = "0%";
      el.selection.style.width = "0%";
    }
    placeHandle(el.handleStart, 0, 0);
    placeHandle(el.handleEnd, 0, 0);
    setTrimDisabled(true);
    syncTrimInteractivity(el, false);
    return;
  }

  setTrimDisabled(false);
  syncTrimInteractivity(el, true);
  // A new input starts with its whole length; a range chosen on another file is
  // never carried over.
  if (state.rangeSerial !== mediaSerial()) {
    state.rangeSerial = mediaSerial();
    el.start.value = "0";
    el.end.value = "0";
  }
  // A lower maximum also clamps the values already stored.
  el.start.max = String(duration);
  el.end.max = String(duration);

  let start = clamp(parseOptionalFloat(el.start.value) ?? 0, 0, duration);
  const storedEnd = parseOptionalFloat(el.end.value);
  let end = storedEnd === null || storedEnd <= 0 ? duration : clamp(storedEnd, 0, duration);
  start = Math.min(start, end);
  end = Math.max(end, start);
  el.start.value = String(start);
  el.end.value = String(end);

  showLabel(el.startLabel, formatDurationSeconds(start));
  showLabel(el.endLabel, formatDurationSeconds(end));
  el.selection.style.left = `${(start / duration) * 100}%`;
  el.selection.style.width = `${((end - start) / duration) * 100}%`;
  placeHandle(el.handleStart, start, duration);
  placeHandle(el.handleEnd, end, duration);
}

export function setTrimValues(start, end) {
  const el = trimElements();
  const duration = mediaDuration();
  if (duration === null || !el.start || !el.end) return;
  // In this order: a start pulled past the end stops there, an end pulled
  // below the start carries the start along.
  const newStart = Math.min(clamp(start, 0, duration), clamp(end, 0, duration));
  const newEnd = Math.max(clamp(end, 0, duration), newStart);
  el.start.value = String(newStart);
  el.end.value = String(newEnd);
  updateTrimUi();
}

function trackBox() {
  return document.querySelector(".trim-track")?.getBoundingClientRect() ?? null;
}

function valueFromClientX(clientX) {
  const duration = mediaDuration();
  const box = trackBox();
  if (duration === null || !box) return null;
  const fraction = box.width > 0 ? (clientX - box.left) / box.width : 0;
  return clamp(fraction * duration, 0, duration);
}

function canDragTrim() {
  const enable = document.getElementById("trim-enable");
  return Boolean(enable?.checked) && mediaDuration() !== null;
}

// One pointer move of a drag: moves the drag's unsnapped position, then stores it
// (the range inputs snap it to 0.1 s) and shows it.
function dragMove(drag, event) {
  if (state.drag !== drag) return;
  const { duration, start, end } = getCurrentTrimValues();
  if (duration === null) return;

  if (state.fineAdjust) {
    const width = trackBox()?.width ?? 0;
    if (width <= 0) return;
    const secondsPerPixel = duration / width;
    const scale = Math.min(1, FINE_ADJUST_MAX_SECONDS_PER_PIXEL / secondsPerPixel);
    const dx = event.clientX - drag.lastX;
    drag.lastX = event.clientX;
    // Added to the unsnapped position, so moves below half a step still add up.
    drag.position = clamp(drag.position + (dx / width) * duration * scale, 0, duration);
  } else {
    // Kept in normal mode too: fine adjustment taken up mid-drag starts from here.
    drag.lastX = event.clientX;
    const time = valueFromClientX(event.clientX);
    if (time === null) return;
    drag.position = time;
  }

  if (drag.handle === "start") {
    // The start stops on the end; past it the position would only pile up unseen.
    drag.position = Math.min(drag.position, end);
    setTrimValues(drag.position, end);
  } else {
    setTrimValues(start, drag.position);
  }
  seekPreview(drag.position);
  updateEstimate();
}

function capturePointer(element, pointerId) {
  if (!element || pointerId === undefined) return;
  try {
    element.setPointerCapture(pointerId);
  } catch (error) {
    // A pointer that is no longer active cannot be captured; the window
    // listeners still follow it.
    if (!(error instanceof DOMException && error.name === "NotFoundError")) throw error;
  }
}

// Starts dragging a handle ("start" or "end") from a pointer press. Everything the drag
// needs lives in one object, made here and dropped at the release.
function startDrag(handle, event) {
  if (event.button !== PRIMARY_BUTTON) return;
  if (!canDragTrim()) return;
  state.drag?.end();

  const el = trimElements();
  const { start, end } = getCurrentTrimValues();
  const drag = {
    handle,
    element: handle === "start" ? el.handleStart : el.handleEnd,
    // Pointer x of the previous move, for the relative moves of fine adjustment.
    lastX: event.clientX,
    // The handle's time before snapping.
    position: handle === "start" ? start : end,
    end: null,
  };
  const onMove = (moveEvent) => dragMove(drag, moveEvent);
  const onRelease = (releaseEvent) => {
    if (drag.element?.hasPointerCapture?.(releaseEvent.pointerId)) {
      drag.element.releasePointerCapture(releaseEvent.pointerId);
    }
    drag.end();
  };
  drag.end = () => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onRelease);
    window.removeEventListener("pointercancel", onRelease);
    if (state.drag === drag) state.drag = null;
  };

  event.preventDefault();
  state.drag = drag;
  capturePointer(drag.element, event.pointerId);
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onRelease);
  // A pointer taken away by the system ends the drag too; otherwise the next
  // hover would keep moving the handle.
  window.addEventListener("pointercancel", onRelease);

  dragMove(drag, event);
}

function onTrackPointerDown(event) {
  if (event.button !== PRIMARY_BUTTON) return;
  if (!canDragTrim()) return;
  const time = valueFromClientX(event.clientX);
  if (time === null) return;
  const { start, end } = getCurrentTrimValues();
  const handle = Math.abs(time - start) <= Math.abs(time - end) ? "start" : "end";
  startDrag(handle, event);
}

function isFineAdjustKey(event) {
  return event.key === "Control" || event.key === "Meta";
}

export function attachTrimHandlers() {
  window.addEventListener("keydown", (event) => {
    if (isFineAdjustKey(event)) state.fineAdjust = true;
  });
  window.addEventListener("keyup", (event) => {
    if (isFineAdjustKey(event)) state.fineAdjust = false;
  });
  window.addEventListener("blur", () => {
    state.fineAdjust = false;
  });
  const el = trimElements();
  el.handleStart?.addEventListener("pointerdown", (event) => startDrag("start", event));
  el.handleEnd?.addEventListener("pointerdown", (event) => startDrag("end", event));
  el.track?.addEventListener("pointerdown", onTrackPointerDown);
  el.enable?.addEventListener("change", () => {
    updateTrimUi();
    updateEstimate();
  });
}
