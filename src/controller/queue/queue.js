// The "Coda" card: the queue the native side keeps, its buttons, and the run that goes through
// it. The native side announces each change as what changed (added, changed, removed, moved
// items) with a revision number; the card applies them to its copy of the list
// (queue-ops.js), redraws only those rows (queue-rows.js), and reads the whole list again when
// it finds it missed a revision or a change does not fit its copy. The run's items are followed
// in queue-run.js: each running row's state and percent, and its "Annulla", which names the
// item's job. The form's run display is the form's own.

import { $ } from "../elements.js";
import { appendLog, logNotice } from "../log.js";
import { applyQueueOps, isQueueItem } from "../pure/queue-ops.js";
import { drawPercent, drawRows, drawSteps } from "./queue-rows.js";
import { followedCount, followRunning, jobIdOf, noteProgress, noteStarted, run, runEndText, runEndedClean } from "./queue-run.js";
import { invoke, listen } from "../shell.js";
import { showCancelRequested, tell } from "../status-line.js";
import { errorText, isPlainObject } from "../pure/values.js";

const state = {
  // The items as the native side last sent them: { id, request, state, error, elsewhere }.
  items: [],
  // The revision of the native side's queue those items are; null until one is known.
  revision: null,
  reloading: false,
  // queue://changed events received; an older queue_list answer gives way to them.
  changes: 0,
};

// "Conversioni simultanee": 1 to 4, remembered by the native side.
const MAX_JOBS = 4;
const STOP_AFTER_ONE_TEXT = "La coda si ferma dopo l'elemento in corso.";
const STOP_AFTER_RUNNING_TEXT = "La coda si ferma dopo gli elementi in corso.";

export function queueItems() {
  return state.items;
}

// A run of this window is going on (an item this window converts, or an accepted start).
export function queueRunning() {
  return run.active || state.items.some((item) => item.state === "running" && !item.elsewhere);
}

function openCard() {
  const collapse = $("#queue-collapse");
  if (collapse.classList.contains("show")) return;
  collapse.classList.add("show");
  const toggle = $('[data-bs-target="#queue-collapse"]');
  toggle.classList.remove("collapsed");
  toggle.setAttribute("aria-expanded", "true");
}

function syncButtons() {
  const waiting = state.items.some((item) => item.state === "waiting");
  // An item shown running means a run, even before "Avvia coda" has its answer.
  const running = run.active || state.items.some((item) => item.state === "running");
  $("#btn-queue-start").disabled = running || !waiting;
  $("#btn-queue-stop").disabled = !running || run.stopRequested;
  // "Ferma dopo questo" is acknowledged on the card until the run stops.
  $("#queue-stop-note").hidden = !(running && run.stopRequested);
  $("#queue-stop-text").textContent = followedCount() > 1 ? STOP_AFTER_RUNNING_TEXT : STOP_AFTER_ONE_TEXT;
  // The count applies from the next start.
  $("#queue-jobs").disabled = running;
  $("#btn-queue-clear-done").disabled = !state.items.some((item) => item.state === "done");
}

function syncCard() {
  const count = state.items.length;
  $("#queue-empty").hidden = count > 0;
  $("#queue-count").textContent = count > 0 ? `(${count})` : "";
  syncButtons();
}

// Two items show the same when their JSON is the same (the rows of a list sent whole are kept
// for them).
function sameItem(a, b) {
  return a !== undefined && JSON.stringify(a) === JSON.stringify(b);
}

function acceptItems(list, { fromEvent }) {
  const before = new Map(state.items.map((item) => [item.id, item]));
  const countBefore = state.items.length;
  const items = Array.isArray(list) ? list.filter(isQueueItem) : [];
  // Unchanged items keep their objects, and so their rows.
  state.items = items.map((item) => (sameItem(before.get(item.id), item) ? before.get(item.id) : item));
  followRunning(state.items, (running) => fromEvent && before.get(running.id)?.state !== "running");
  if (state.items.length > countBefore) openCard();
  drawRows(state.items);
  syncCard();
}

// The changes of one revision, in order, on the rows they touch; false when they do not fit
// the list shown (it is then read again).
function acceptOps(ops) {
  const applied = applyQueueOps(state.items, ops);
  if (applied.refusal !== undefined) return false;
  const countBefore = state.items.length;
  state.items = applied.items;
  drawSteps(applied.steps, state.items);
  const started = new Set();
  for (const step of applied.steps) {
    if (step.item?.state !== "running") continue;
    if (step.op === "add" || (step.op === "set" && step.before.state !== "running")) started.add(step.item.id);
  }
  followRunning(state.items, (running) => started.has(running.id));
  if (state.items.length > countBefore) openCard();
  syncCard();
  return true;
}

function revisionOf(value) {
  return Number.isInteger(value) ? value : null;
}

export async function loadQueue() {
  const changesBefore = state.changes;
  let answer;
  try {
    answer = await invoke("queue_list", {});
  } catch (error) {
    appendLog(`[ui] queue_list fallito: ${errorText(error)}`);
    return;
  }
  logNotice(answer);
  showJobs(answer?.jobs);
  watchWorkers(answer?.workers === true);
  const revision = revisionOf(answer?.revision);
  // A change that arrived meanwhile is newer than this answer.
  const newer = revision !== null && state.revision !== null ? revision >= state.revision : state.changes === changesBefore;
  if (!newer) return;
  acceptItems(answer?.items, { fromEvent: false });
  state.revision = revision;
}

// A change the page cannot place (one was missed, or it does not fit the list shown): the list
// is read again.
async function reload() {
  if (state.reloading) return;
  state.reloading = true;
  try {
    await loadQueue();
  } finally {
    state.reloading = false;
  }
}

function onChanged(payload) {
  state.changes += 1;
  if (!isPlainObject(payload)) return;
  const revision = revisionOf(payload.revision);
  if (Array.isArray(payload.items) || !Array.isArray(payload.ops)) {
    acceptItems(payload.items, { fromEvent: true });
    state.revision = revision;
    return;
  }
  if (revision !== null && state.revision !== null && revision <= state.revision) return;  // shown already
  if (state.revision === null || payload.base !== state.revision || !acceptOps(payload.ops)) {
    reload();
    return;
  }
  state.revision = revision;
}

function onFinished(payload) {
  run.finishedRuns += 1;
  run.active = false;
  run.stopRequested = false;
  syncButtons();
  if (!isPlainObject(payload)) return;
  tell(runEndText(payload), runEndedClean(payload) ? "success" : "info");
}

function onProgress(event) {
  const shown = noteProgress(event);
  if (shown) drawPercent(shown.id, shown.percent);
}

// Workers of the queue's folder (other processes, other hosts) write their progress beside the
// queue, not in it: while the folder has them, the list is read again every few seconds.
const WORKERS_POLL_MS = 5000;
let workersTimer = null;

function watchWorkers(present) {
  if (!present || workersTimer !== null) return;
  workersTimer = setTimeout(() => {
    workersTimer = null;
    reload();
  }, WORKERS_POLL_MS);
}

// The remembered count, as queue_list answers it.
function showJobs(jobs) {
  if (Number.isInteger(jobs) && jobs >= 1 && jobs <= MAX_JOBS) $("#queue-jobs").value = String(jobs);
}

function chosenJobs() {
  const jobs = Number($("#queue-jobs").value);
  return Number.isInteger(jobs) && jobs >= 1 && jobs <= MAX_JOBS ? jobs : 1;
}

async function queueCommand(command, args, failurePrefix) {
  try {
    await invoke(command, args);
    return true;
  } catch (error) {
    tell(`${failurePrefix}: ${errorText(error)}`, "error");
    return false;
  }
}

async function startQueue() {
  const finishedBefore = run.finishedRuns;
  // One at a time is the command as it always was.
  const jobs = chosenJobs();
  if (!(await queueCommand("queue_start", jobs > 1 ? { jobs } : {}, "Errore avvio coda"))) return;
  // A run short enough to have finished before this answer is over already.
  if (run.finishedRuns === finishedBefore) run.active = true;
  syncButtons();
}

async function stopQueue() {
  if (!(await queueCommand("queue_stop", {}, "Errore arresto coda"))) return;
  run.stopRequested = true;
  syncButtons();
  tell(followedCount() > 1 ? STOP_AFTER_RUNNING_TEXT : STOP_AFTER_ONE_TEXT, "info");
}

// The running row's "Annulla": its job by id, so a cancel that comes late stops nothing else.
async function cancelItem(id) {
  const jobId = jobIdOf(id);
  const args = jobId === undefined ? {} : { job_id: jobId };
  let answer;
  try {
    answer = await invoke("cancel_conversion", args);
  } catch (error) {
    tell(`Errore annullamento: ${errorText(error)}`, "error");
    return;
  }
  if (isPlainObject(answer) && answer.cancelled === false) {
    tell("L'elemento era già terminato: niente da annullare.", "info");
    return;
  }
  showCancelRequested(jobId ?? null);
}

function onRowAction(event) {
  const button = event.target.closest("button[data-action]");
  if (!button || button.disabled) return;
  const id = button.closest("li").dataset.id;
  if (button.dataset.action === "cancel") {
    cancelItem(id);
    return;
  }
  const commands = {
    up: ["queue_move", { id, offset: -1 }],
    down: ["queue_move", { id, offset: 1 }],
    retry: ["queue_retry", { id }],
    remove: ["queue_remove", { id }],
  };
  const [command, args] = commands[button.dataset.action];
  queueCommand(command, args, "Errore coda");
}

export function attachQueueHandlers() {
  $("#queue-list").addEventListener("click", onRowAction);
  $("#btn-queue-start").addEventListener("click", startQueue);
  $("#btn-queue-stop").addEventListener("click", stopQueue);
  $("#btn-queue-clear-done").addEventListener("click", () => queueCommand("queue_remove_done", {}, "Errore coda"));
  $("#queue-jobs").addEventListener("change", () => queueCommand("queue_settings_save", { jobs: chosenJobs() }, "Errore coda"));
  drawRows(state.items);
  syncCard();
}

export async function subscribeQueue() {
  await listen("queue://changed", (event) => onChanged(event?.payload));
  await listen("queue://finished", (event) => onFinished(event?.payload));
  await listen("conversion://started", noteStarted);
  await listen("conversion://progress", onProgress);
}
