// The "Coda" card: the queue the native side keeps, shown one row per item, its buttons,
// and the run that goes through it. The native side runs the items one at a time through
// the same conversion start and events as "Avvia"; their events carry the item
// (queue_item), and this card alone shows them: the running row's state and percent, and its
// "Annulla", which names the item's job. The form's run display is the form's own.

import { $ } from "./elements.js";
import { appendLog, logNotice } from "./log.js";
import { fileName, isEnded, settingsSummary, stateLook } from "./queue-summary.js";
import { invoke, listen } from "./shell.js";
import { showStatus, tell } from "./status-line.js";
import { errorText, isPlainObject } from "./values.js";

const state = {
  // The items as the native side last sent them: { id, request, state, error }.
  items: [],
  // queue://changed events received; an older queue_list answer gives way to them.
  changes: 0,
  // queue://finished events received; tells a late queue_start answer from a live run.
  finishedRuns: 0,
  // From an accepted "Avvia coda" to its queue://finished.
  runActive: false,
  stopRequested: false,
  // The running item the card follows, its job's id (from the job's first event) and its
  // last percentage.
  followingId: null,
  jobIds: new Map(),
  percent: null,
};

// [action, icon, label, shown for the item]; "Riprova" comes first, so that the other
// buttons keep their places from row to row.
const ROW_ACTIONS = [
  ["cancel", "bi-x-circle", "Annulla", (item) => item.state === "running"],
  ["retry", "bi-arrow-clockwise", "Riprova", (item) => isEnded(item.state)],
  ["up", "bi-arrow-up", "Sposta su", () => true],
  ["down", "bi-arrow-down", "Sposta giù", () => true],
  ["remove", "bi-x-lg", "Rimuovi", () => true],
];

export function queueItems() {
  return state.items;
}

function isItem(value) {
  return isPlainObject(value) && typeof value.id === "string" && isPlainObject(value.request) && typeof value.state === "string";
}

function openCard() {
  const collapse = $("#queue-collapse");
  if (collapse.classList.contains("show")) return;
  collapse.classList.add("show");
  const toggle = $('[data-bs-target="#queue-collapse"]');
  toggle.classList.remove("collapsed");
  toggle.setAttribute("aria-expanded", "true");
}

function actionButton(item, index, count, [action, icon, label]) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn btn-sm btn-outline-dark";
  button.dataset.action = action;
  button.setAttribute("aria-label", label);
  button.title = label;
  const glyph = document.createElement("i");
  glyph.className = `bi ${icon}`;
  button.append(glyph);
  if (action === "up") button.disabled = index === 0;
  if (action === "down") button.disabled = index === count - 1;
  // The native side refuses to remove the item it is converting: "Annulla" first.
  if (action === "remove") button.disabled = item.state === "running";
  return button;
}

function itemRow(item, index, count) {
  const row = document.createElement("li");
  row.className = "list-group-item queue-item d-flex flex-wrap align-items-center gap-2";
  row.dataset.id = item.id;
  row.dataset.state = item.state;
  if (item.state === "error" && typeof item.error === "string") row.title = item.error;

  const text = document.createElement("div");
  text.className = "queue-item-text";
  const name = document.createElement("div");
  name.className = "queue-item-name fw-bold";
  name.textContent = fileName(item.request.input_path);
  const summary = document.createElement("div");
  summary.className = "queue-item-summary small text-muted";
  summary.textContent = `${settingsSummary(item.request)} → ${fileName(item.request.output_path)}`;
  text.append(name, summary);

  const look = stateLook(item.state, item.id === state.followingId ? state.percent : null);
  const badge = document.createElement("span");
  badge.className = `badge queue-item-state ${look.badge}`;
  badge.textContent = look.text;

  const actions = document.createElement("div");
  actions.className = "btn-group queue-item-actions";
  actions.setAttribute("role", "group");
  actions.setAttribute("aria-label", `Azioni per ${name.textContent}`);
  for (const rowAction of ROW_ACTIONS) {
    if (rowAction[3](item)) actions.append(actionButton(item, index, count, rowAction));
  }
  // State and buttons stay together; in a narrow window they go under the text.
  const side = document.createElement("div");
  side.className = "queue-item-side d-flex align-items-center gap-2 ms-auto";
  side.append(badge, actions);
  row.append(text, side);
  return row;
}

function syncButtons() {
  const waiting = state.items.some((item) => item.state === "waiting");
  // An item shown running means a run, even before "Avvia coda" has its answer.
  const running = state.runActive || state.items.some((item) => item.state === "running");
  $("#btn-queue-start").disabled = running || !waiting;
  $("#btn-queue-stop").disabled = !running || state.stopRequested;
  // "Ferma dopo questo" is acknowledged on the card until the run stops.
  $("#queue-stop-note").hidden = !(running && state.stopRequested);
  $("#btn-queue-clear-done").disabled = !state.items.some((item) => item.state === "done");
}

function render() {
  // A row button keeps the keyboard focus across the redraw.
  const focused = document.activeElement?.closest?.("#queue-list button[data-action]");
  const focus = focused ? [focused.closest("li").dataset.id, focused.dataset.action] : null;

  const count = state.items.length;
  $("#queue-list").replaceChildren(...state.items.map((item, index) => itemRow(item, index, count)));
  $("#queue-empty").hidden = count > 0;
  $("#queue-count").textContent = count > 0 ? `(${count})` : "";
  syncButtons();

  if (focus) {
    const row = [...$("#queue-list").children].find((li) => li.dataset.id === focus[0]);
    const button = row?.querySelector(`button[data-action="${focus[1]}"]`);
    if (button && !button.disabled) button.focus();
  }
}

// The card takes up the item the native side has just started.
function follow(item) {
  state.followingId = item.id;
  state.percent = null;
  appendLog(`[ui] Avvio conversione: ${item.request.input_path}`);
}

function acceptItems(list, { fromEvent }) {
  const before = new Map(state.items.map((item) => [item.id, item.state]));
  const countBefore = state.items.length;
  state.items = Array.isArray(list) ? list.filter(isItem) : [];

  const running = state.items.find((item) => item.state === "running");
  if (!running) {
    state.followingId = null;
    state.percent = null;
    state.jobIds.clear();
  } else if (fromEvent && before.get(running.id) !== "running") {
    follow(running);
  }
  if (state.items.length > countBefore) openCard();
  render();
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
  // A change that arrived meanwhile is newer than this answer.
  if (state.changes === changesBefore) acceptItems(answer?.items, { fromEvent: false });
}

function runSummary(payload) {
  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  const parts = [plural(payload.converted ?? 0, "convertito", "convertiti")];
  if (payload.failed) parts.push(`${payload.failed} con errore`);
  if (payload.cancelled) parts.push(plural(payload.cancelled, "annullato", "annullati"));
  return parts.join(", ");
}

function onFinished(payload) {
  state.finishedRuns += 1;
  state.runActive = false;
  state.stopRequested = false;
  syncButtons();
  if (!isPlainObject(payload)) return;
  const summary = runSummary(payload);
  const clean = !payload.failed && !payload.cancelled && !payload.stopped;
  tell(payload.stopped ? `Coda fermata: ${summary}.` : `Coda terminata: ${summary}.`, clean ? "success" : "info");
}

// Only the queue's own items: the form's conversion never shows here.
function isQueueEvent(event) {
  return typeof event?.queue_item === "string";
}

function onStarted(event) {
  if (!isQueueEvent(event)) return;
  const id = isPlainObject(event.payload) ? event.payload.job_id : event.job_id;
  if (typeof id === "number") state.jobIds.set(event.queue_item, id);
}

function onProgress(event) {
  const payload = event?.payload;
  if (state.followingId === null || !isPlainObject(payload)) return;
  // Events that name no item come from older shells: the running item is the only one.
  if (event?.queue_item !== undefined && event.queue_item !== state.followingId) return;
  state.percent = payload.percent;
  const row = [...$("#queue-list").children].find((li) => li.dataset.id === state.followingId);
  const badge = row?.querySelector(".queue-item-state");
  if (badge) badge.textContent = stateLook("running", state.percent).text;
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
  const finishedBefore = state.finishedRuns;
  if (!(await queueCommand("queue_start", {}, "Errore avvio coda"))) return;
  // A run short enough to have finished before this answer is over already.
  if (state.finishedRuns === finishedBefore) state.runActive = true;
  syncButtons();
}

async function stopQueue() {
  if (!(await queueCommand("queue_stop", {}, "Errore arresto coda"))) return;
  state.stopRequested = true;
  syncButtons();
  tell("La coda si ferma dopo l'elemento in corso.", "info");
}

// The running row's "Annulla": its job by id, so a cancel that comes late stops nothing else.
async function cancelItem(id) {
  const jobId = state.jobIds.get(id);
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
  appendLog("[ui] Annullamento richiesto.");
  showStatus("Annullamento richiesto…", "info");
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
  render();
}

export async function subscribeQueue() {
  await listen("queue://changed", (event) => {
    state.changes += 1;
    const payload = event?.payload;
    if (isPlainObject(payload)) acceptItems(payload.items, { fromEvent: true });
  });
  await listen("queue://finished", (event) => onFinished(event?.payload));
  await listen("conversion://started", onStarted);
  await listen("conversion://progress", onProgress);
}
