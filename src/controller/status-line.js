// The status line fixed at the bottom of the window: the run going on now (file, percent,
// time left) and the last message meant for the user, with an action when one fits ("Apri
// cartella"), and the size estimate. Any module tells the user something through
// showStatus(text, kind); a message stays until the next one replaces it (or clearStatus),
// so a failure stays on show until the user's next action says something else.

import { $ } from "./elements.js";
import { appendLog } from "./log.js";
import { clamp, formatDurationSeconds, isFiniteNumber } from "./pure/values.js";
import { nextTimeLeft, timeLeftText } from "./pure/time-left.js";

// kind -> [icon, text colour class]
const KINDS = {
  info: ["bi-info-circle", "text-body"],
  success: ["bi-check-circle-fill", "text-success"],
  warning: ["bi-exclamation-triangle-fill", "text-warning-emphasis"],
  error: ["bi-x-octagon-fill", "text-danger"],
};
const KIND_CLASSES = Object.values(KINDS).map(([, colour]) => colour);

// The time left is shown once the run has gone on this long and this far: earlier the guess
// jumps around.
const ETA_MIN_ELAPSED_MS = 2000;
const ETA_MIN_PERCENT = 1;

const state = {
  // { kind, text } of the message on show, or null.
  message: null,
  action: null,
  // The runs on show, in the order they began: key -> { key, name, path, percent, startedAt }.
  runs: new Map(),
  // Keys of the runs on show whose cancel was asked for.
  cancelAsked: new Set(),
};

// Shows a message for the user. kind: "info", "success", "warning" or "error". options.action:
// { label, icon, run } adds a button that runs `run` when pressed.
export function showStatus(text, kind = "info", options = {}) {
  const [icon, colour] = KINDS[kind] ?? KINDS.info;
  state.message = { kind: KINDS[kind] ? kind : "info", text: String(text) };
  const target = $("#status-message");
  target.classList.remove(...KIND_CLASSES);
  target.classList.add(colour);
  target.dataset.kind = state.message.kind;
  const glyph = document.createElement("i");
  glyph.className = `bi ${icon} me-1`;
  glyph.setAttribute("aria-hidden", "true");
  const words = document.createElement("span");
  words.className = "status-message-text";
  words.textContent = state.message.text;
  target.replaceChildren(glyph, words);
  target.title = state.message.text;
  setAction(options.action ?? null);
}

// The message goes; the run and the estimate stay.
export function clearStatus() {
  state.message = null;
  const target = $("#status-message");
  target.classList.remove(...KIND_CLASSES);
  delete target.dataset.kind;
  target.replaceChildren();
  target.title = "";
  setAction(null);
}

export function statusMessage() {
  return state.message ? { ...state.message } : null;
}

// Tells the user and keeps the line in the log as well, with the page's "[ui] " mark.
export function tell(text, kind = "info", options = {}) {
  appendLog(`[ui] ${text}`);
  showStatus(text, kind, options);
}

function setAction(action) {
  state.action = action;
  const button = $("#status-action");
  button.hidden = action === null;
  if (action === null) {
    button.replaceChildren();
    return;
  }
  const glyph = document.createElement("i");
  glyph.className = `bi ${action.icon ?? "bi-folder2-open"} me-1`;
  button.replaceChildren(glyph, document.createTextNode(action.label));
}

function onAction() {
  state.action?.run();
}

// "1:05" or "1:02:05".
export function formatTimeLeft(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  if (whole < 3600) return formatDurationSeconds(whole);
  const hours = Math.floor(whole / 3600);
  const rest = formatDurationSeconds(whole % 3600).padStart(5, "0");
  return `${hours}:${rest}`;
}

// The time left from the pace so far, or null while it cannot be told.
export function estimateTimeLeft(percent, elapsedMs) {
  if (!isFiniteNumber(percent) || percent < ETA_MIN_PERCENT || percent >= 100) return null;
  if (!isFiniteNumber(elapsedMs) || elapsedMs < ETA_MIN_ELAPSED_MS) return null;
  return ((elapsedMs / 1000) * (100 - percent)) / percent;
}

function percentOf(run) {
  return isFiniteNumber(run.percent) ? Math.round(clamp(run.percent, 0, 100)) : null;
}

// One run: "a.mp4 · 45% · 1:05 rimanenti"; several: "2 in corso: a.mp4 45 %, b.mp4 12 %".
function renderRun() {
  const target = $("#status-run");
  const runs = [...state.runs.values()];
  target.hidden = runs.length === 0;
  if (runs.length === 0) {
    target.textContent = "";
    target.title = "";
    return;
  }
  if (runs.length > 1) {
    const each = runs.map((run) => (percentOf(run) === null ? run.name : `${run.name} ${percentOf(run)} %`));
    target.textContent = `${runs.length} in corso: ${each.join(", ")}`;
    target.title = runs.map((run) => run.path ?? run.name).join("\n");
    return;
  }
  const [run] = runs;
  const parts = [run.name];
  if (percentOf(run) !== null) parts.push(`${percentOf(run)}%`);
  // The smoothed reckoning of the progress events, the same as the progress card's.
  if (run.left !== null) parts.push(timeLeftText(run.left));
  target.textContent = parts.join(" · ");
  target.title = run.path ?? run.name;
}

// A run begins (key: what identifies it, such as the job's id).
export function showRun(key, name, path) {
  state.runs.delete(key);
  state.runs.set(key, { key, name, path, percent: 0, startedAt: performance.now(), reckoning: null, left: null });
  renderRun();
}

export function updateRun(key, percent) {
  const run = state.runs.get(key);
  if (!run) return;
  run.percent = percent;
  const next = nextTimeLeft(run.reckoning, percent, performance.now());
  run.reckoning = next.state;
  run.left = next.seconds;
  renderRun();
}

// The run a cancel without a job id is about: the latest one begun.
function latestRun() {
  return [...state.runs.values()].at(-1) ?? null;
}

// "Annullamento richiesto…", only while the run is still on show: when its end came first,
// its "Annullato" stays the last word. key: the job's id, or null when not known yet.
export function showCancelRequested(key) {
  appendLog("[ui] Annullamento richiesto.");
  const run = key !== null && key !== undefined ? state.runs.get(key) : latestRun();
  if (!run) return;
  state.cancelAsked.add(run.key);
  showStatus("Annullamento richiesto…", "info");
}

// Whether a cancel was asked for the run of this key (asked once: the answer forgets it).
export function takeCancelAsked(key) {
  return state.cancelAsked.delete(key);
}

// key undefined: every run on show ends.
export function endRun(key) {
  if (key === undefined) state.runs.clear();
  else if (!state.runs.delete(key)) return;
  renderRun();
}

export function runOnShow() {
  return latestRun()?.key ?? null;
}

// The size estimate as the form shows it ("-" and "N/D" say nothing here).
export function showEstimate(text) {
  const target = $("#status-estimate");
  const known = typeof text === "string" && text !== "-" && text !== "N/D" && text !== "Analisi...";
  target.hidden = !known;
  target.textContent = known ? `Stima output: ${text}` : "";
}

export function attachStatusLine() {
  $("#status-action").addEventListener("click", onAction);
  renderRun();
}
