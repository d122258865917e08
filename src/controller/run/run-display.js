// The run display: status chip, start button, progress bar and labels, and "Annulla".
// Its state lives here alone; the conversion controls (and whatever else starts jobs)
// drive it through the functions below.

import { $ } from "../elements.js";
import { clamp, formatDurationSeconds, isFiniteNumber } from "../pure/values.js";
import { nextTimeLeft, timeLeftText } from "../pure/time-left.js";

const STATUS_DISPLAY = {
  idle: { chip: "Stato: Idle", label: "Avvia", button: "btn-dark", bar: "bg-dark" },
  running: { chip: "Stato: In corso", label: "Converto", button: "btn-warning", bar: "bg-warning" },
  done: { chip: "Stato: Convertito", label: "Convertito", button: "btn-success", bar: "bg-success" },
};
const STATUS_BUTTON_CLASSES = Object.values(STATUS_DISPLAY).map((d) => d.button);
const STATUS_BAR_CLASSES = Object.values(STATUS_DISPLAY).map((d) => d.bar);

const state = {
  uiStatus: "idle",
  // On from a start until the job's end event (or the start's refusal): "Annulla"
  // follows it. A new input sets the status back to idle but leaves this alone.
  running: false,
  lastProgressSeconds: 0,
  lastProgressSpeed: "-",
  // The time left's reckoning over the run's progress events (pure/time-left.js).
  timeLeft: null,
};

export function uiStatus() {
  return state.uiStatus;
}

export function isRunning() {
  return state.running;
}

// The last finite encoded time and the last non-empty speed shown.
export function lastProgress() {
  return { seconds: state.lastProgressSeconds, speed: state.lastProgressSpeed };
}

export function setUiStatus(status) {
  const key = Object.hasOwn(STATUS_DISPLAY, status) ? status : "idle";
  const display = STATUS_DISPLAY[key];
  state.uiStatus = key;

  $("#chip-state").textContent = display.chip;
  // Whatever the card said of the last run's end goes with any new status.
  $("#progress-state").textContent = "";
  if (key !== "running") showTimeLeft(null);

  const button = $("#btn-start");
  button.classList.remove(...STATUS_BUTTON_CLASSES);
  button.classList.add(display.button);
  const icon = document.createElement("i");
  icon.className = "bi bi-play-fill me-1";
  button.replaceChildren(icon, document.createTextNode(display.label));

  const bar = $("#progress-bar");
  bar.classList.remove(...STATUS_BAR_CLASSES);
  bar.classList.add(display.bar);
}

export function setRunning(running) {
  state.running = Boolean(running);
  $("#btn-cancel").disabled = !state.running;
  // A start during a run is refused by the status check, not by the button.
  $("#btn-start").disabled = false;
}

export function setProgress(percent, seconds, speed) {
  const shown = isFiniteNumber(percent) ? clamp(percent, 0, 100) : 0;
  const bar = $("#progress-bar");
  bar.style.width = `${shown}%`;
  const meter = bar.closest('[role="progressbar"]') ?? bar;
  meter.setAttribute("aria-valuenow", String(shown));
  $("#progress-label").textContent = `${Math.round(shown)}%`;

  $("#progress-time").textContent = formatDurationSeconds(seconds);
  trackTimeLeft(percent);
  const speedText = speed === null || speed === undefined ? "" : String(speed);
  $("#progress-speed").textContent = speedText || "-";

  if (isFiniteNumber(seconds)) state.lastProgressSeconds = seconds;
  if (speedText) state.lastProgressSpeed = speedText;
}

// The time left beside the encoded time, once the pace tells it.
function trackTimeLeft(percent) {
  const next = nextTimeLeft(state.timeLeft, percent, performance.now());
  state.timeLeft = next.state;
  showTimeLeft(state.uiStatus === "running" ? next.seconds : null);
}

function showTimeLeft(seconds) {
  const text = seconds === null ? "" : timeLeftText(seconds);
  $("#progress-left").textContent = text ? `· ${text}` : "";
}

// A cancelled run ends idle like any failed one, its bar where it stopped; the card's own
// caption says why it stopped (until the next status).
export function markCancelled() {
  $("#progress-state").textContent = "Annullato";
}

export function resetRunDisplay() {
  setUiStatus("idle");
  setProgress(0, 0, "-");
}
