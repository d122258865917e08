// The "Coda" card: the queue the native side keeps, shown one row per item, its buttons,
// and the run that goes through it. The native side announces each change as what changed
// (added, changed, removed, moved items) with a revision number; the page redraws only those
// rows, and reads the whole list again when it finds it missed a revision. The native side runs
// the items one at a time, or up to "Conversioni simultanee" side by side, through the same
// conversion start and events as "Avvia"; their events carry the item (queue_item), and this
// card alone shows them: each running row's state and percent, and its "Annulla", which names
// the item's job. The form's run display is the form's own.

import { $ } from "./elements.js";
import { appendLog, logNotice } from "./log.js";
import { fileName, isEnded, settingsSummary, stateLook } from "./queue-summary.js";
import { invoke, listen } from "./shell.js";
import { showCancelRequested, tell } from "./status-line.js";
import { clamp, errorText, isPlainObject } from "./values.js";

const state = {
  // The items as the native side last sent them: { id, request, state, error, elsewhere }.
  items: [],
  // The revision of the native side's queue those items are; null until one is known.
  revision: null,
  reloading: false,
  // queue://changed events received; an older queue_list answer gives way to them.
  changes: 0,
  // queue://finished events received; tells a late queue_start answer from a live run.
  finishedRuns: 0,
  // From an accepted "Avvia coda" to its queue://finished.
  runActive: false,
  stopRequested: false,
  // The running items the card follows -> their last percentage (null before the first), and
  // their jobs' ids (from each job's first event).
  following: new Map(),
  jobIds: new Map(),
};

// "Conversioni simultanee": 1 to 4, remembered by the native side.
const MAX_JOBS = 4;
const STOP_AFTER_ONE_TEXT = "La coda si ferma dopo l'elemento in corso.";
const STOP_AFTER_RUNNING_TEXT = "La coda si ferma dopo gli elementi in corso.";

// Keyed rows: item id -> { item, li }. A change redraws the rows of the items it touched and
// moves, adds or removes rows; the others keep their elements.
const rows = new Map();
// The rows whose "up" or "down" the list's ends disabled.
const edges = { first: null, last: null };

// [action, icon, label, shown for the item]; "Riprova" comes first, so that the other
// buttons keep their places from row to row.
const ROW_ACTIONS = [
  // Only for an item this window converts: another process's job is not this window's to stop.
  ["cancel", "bi-x-circle", "Annulla", (item) => item.state === "running" && !item.elsewhere],
  ["retry", "bi-arrow-clockwise", "Riprova", (item) => isEnded(item.state)],
  ["up", "bi-arrow-up", "Sposta su", () => true],
  ["down", "bi-arrow-down", "Sposta giù", () => true],
  ["remove", "bi-x-lg", "Rimuovi", () => true],
];

export function queueItems() {
  return state.items;
}

// A run of this window is going on (an item this window converts, or an accepted start).
export function queueRunning() {
  return state.runActive || state.items.some((item) => item.state === "running" && !item.elsewhere);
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

// Every row is a copy of a model made once for each set of buttons: copying a finished element
// is much cheaper than making its parts one by one, and a queue may hold thousands of items.
const rowModels = new Map();

function modelRow(shown) {
  const key = shown.map(([action]) => action).join(" ");
  if (rowModels.has(key)) return rowModels.get(key);
  const row = document.createElement("li");
  row.className = "list-group-item queue-item d-flex flex-wrap align-items-center gap-2";
  const text = document.createElement("div");
  text.className = "queue-item-text";
  const name = document.createElement("div");
  name.className = "queue-item-name fw-bold";
  const summary = document.createElement("div");
  summary.className = "queue-item-summary small text-muted";
  text.append(name, summary);
  const badge = document.createElement("span");
  const actions = document.createElement("div");
  actions.className = "btn-group queue-item-actions";
  actions.setAttribute("role", "group");
  for (const [action, icon, label] of shown) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "btn btn-sm btn-outline-dark";
    button.dataset.action = action;
    button.setAttribute("aria-label", label);
    button.title = label;
    const glyph = document.createElement("i");
    glyph.className = `bi ${icon}`;
    button.append(glyph);
    actions.append(button);
  }
  // State and buttons stay together; in a narrow window they go under the text.
  const side = document.createElement("div");
  side.className = "queue-item-side d-flex align-items-center gap-2 ms-auto";
  side.append(badge, actions);
  row.append(text, side);
  rowModels.set(key, row);
  return row;
}

function itemRow(item) {
  const row = modelRow(ROW_ACTIONS.filter((rowAction) => rowAction[3](item))).cloneNode(true);
  row.setAttribute("data-id", item.id);
  row.setAttribute("data-state", item.state);
  if (item.state === "error" && typeof item.error === "string") row.title = item.error;
  else if (item.state === "running" && item.elsewhere === true) {
    row.title = typeof item.host === "string" && item.host !== "" ? `In corso su ${item.host}` : "In corso in un altro processo";
  }

  const text = row.firstChild;
  const name = text.firstChild;
  const shownName = fileName(item.request.input_path);
  name.textContent = shownName;
  name.nextSibling.textContent = `${settingsSummary(item.request)} → ${fileName(item.request.output_path)}`;

  const badge = text.nextSibling.firstChild;
  // An item converted on another host shows the percent its worker last wrote.
  const elsewherePercent = item.elsewhere === true && typeof item.percent === "number" ? item.percent : null;
  const look = stateLook(item.state, state.following.get(item.id) ?? elsewherePercent);
  badge.className = `badge queue-item-state ${look.badge}`;
  badge.textContent = look.text;
  const actions = badge.nextSibling;
  actions.setAttribute("aria-label", `Azioni per ${shownName}`);
  // The native side refuses to remove the item it is converting: "Annulla" first.
  if (item.state === "running") actions.lastChild.disabled = true;
  return row;
}

// A long queue is drawn as it comes into view: the first rows at once, the others as light
// placeholders (their id and height) filled in when they near the window.
const EAGER_ROWS = 200;
let filler = null;

function placeholderRow(item) {
  const li = document.createElement("li");
  li.className = "list-group-item queue-item queue-item-pending";
  li.setAttribute("data-id", item.id);
  li.setAttribute("data-state", item.state);
  return li;
}

function fillInView(entries) {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    filler.unobserve(entry.target);
    const known = rows.get(entry.target.dataset.id);
    if (!known || known.li !== entry.target) continue;
    const li = itemRow(known.item);
    entry.target.replaceWith(li);
    known.li = li;
    known.pending = false;
    if (known.item.id === edges.first) setMoveButton(known.item.id, "up", true);
    if (known.item.id === edges.last) setMoveButton(known.item.id, "down", true);
  }
}

function lazyFiller() {
  if (!filler && typeof IntersectionObserver === "function") {
    filler = new IntersectionObserver(fillInView, { rootMargin: "800px 0px" });
  }
  return filler;
}

// The row of an item, made anew when the item changed since it was drawn; a placeholder
// unless it is wanted at once.
function rowFor(item, eager = true) {
  const known = rows.get(item.id);
  if (known && known.item === item) return known.li;
  const observer = eager ? null : lazyFiller();
  const li = observer ? placeholderRow(item) : itemRow(item);
  if (known) {
    if (known.pending) filler?.unobserve(known.li);
    known.li.replaceWith(li);
  }
  rows.set(item.id, { item, li, pending: Boolean(observer) });
  observer?.observe(li);
  return li;
}

function setMoveButton(id, action, disabled) {
  const button = rows.get(id)?.li.querySelector(`button[data-action="${action}"]`);
  if (button) button.disabled = disabled;
}

// The first row cannot go up, the last cannot go down.
function syncEdges() {
  const first = state.items[0]?.id ?? null;
  const last = state.items.at(-1)?.id ?? null;
  for (const id of [edges.first, edges.last, first, last]) {
    if (id === null) continue;
    setMoveButton(id, "up", id === first);
    setMoveButton(id, "down", id === last);
  }
  edges.first = first;
  edges.last = last;
}

function syncButtons() {
  const waiting = state.items.some((item) => item.state === "waiting");
  // An item shown running means a run, even before "Avvia coda" has its answer.
  const running = state.runActive || state.items.some((item) => item.state === "running");
  $("#btn-queue-start").disabled = running || !waiting;
  $("#btn-queue-stop").disabled = !running || state.stopRequested;
  // "Ferma dopo questo" is acknowledged on the card until the run stops.
  $("#queue-stop-note").hidden = !(running && state.stopRequested);
  $("#queue-stop-text").textContent = state.following.size > 1 ? STOP_AFTER_RUNNING_TEXT : STOP_AFTER_ONE_TEXT;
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

// A row button keeps the keyboard focus across a change of its row.
function keepingFocus(change) {
  const focused = document.activeElement?.closest?.("#queue-list button[data-action]");
  const focus = focused ? [focused.closest("li").dataset.id, focused.dataset.action] : null;
  change();
  if (!focus || document.activeElement?.closest?.("#queue-list button[data-action]")) return;
  const button = rows.get(focus[0])?.li.querySelector(`button[data-action="${focus[1]}"]`);
  if (button && !button.disabled) button.focus();
}

// The whole list: rows of unchanged items are kept, the rest made, all put in order.
function renderAll() {
  const keep = new Set(state.items.map((item) => item.id));
  for (const [id, row] of rows) {
    if (!keep.has(id)) {
      if (row.pending) filler?.unobserve(row.li);
      row.li.remove();
      rows.delete(id);
    }
  }
  $("#queue-list").replaceChildren(...state.items.map((item, at) => rowFor(item, at < EAGER_ROWS)));
  // Rows are made with both arrows on; of the rows kept, only the old ends had one off.
  syncEdges();
  syncCard();
}

// Two items show the same when their JSON is the same (the rows of a list sent whole are kept
// for them).
function sameItem(a, b) {
  return a !== undefined && JSON.stringify(a) === JSON.stringify(b);
}

// The card takes up an item this window has just started.
function follow(item) {
  state.following.set(item.id, null);
  appendLog(`[ui] Avvio conversione: ${item.request.input_path}`);
}

// After a change: the items this window runs, each followed from the moment it starts.
function followRunning(startedNow) {
  const running = state.items.filter((item) => item.state === "running" && !item.elsewhere);
  const ids = new Set(running.map((item) => item.id));
  for (const id of [...state.following.keys()]) if (!ids.has(id)) state.following.delete(id);
  if (running.length === 0) state.jobIds.clear();
  for (const item of running) if (startedNow(item) && !state.following.has(item.id)) follow(item);
}

function acceptItems(list, { fromEvent }) {
  const before = new Map(state.items.map((item) => [item.id, item]));
  const countBefore = state.items.length;
  const items = Array.isArray(list) ? list.filter(isItem) : [];
  // Unchanged items keep their objects, and so their rows.
  state.items = items.map((item) => (sameItem(before.get(item.id), item) ? before.get(item.id) : item));
  followRunning((running) => fromEvent && before.get(running.id)?.state !== "running");
  if (state.items.length > countBefore) openCard();
  keepingFocus(renderAll);
}

// The changes of one revision, in order, on the rows they touch.
function applyOps(ops) {
  const list = $("#queue-list");
  const countBefore = state.items.length;
  const started = new Set();
  const indexOf = (id) => state.items.findIndex((item) => item.id === id);
  const place = (li, at) => list.insertBefore(li, list.children[at] ?? null);
  keepingFocus(() => {
    for (const op of ops) {
      if (!isPlainObject(op)) continue;
      if (op.op === "add" && isItem(op.item) && !rows.has(op.item.id)) {
        const at = clamp(Number.isInteger(op.at) ? op.at : state.items.length, 0, state.items.length);
        state.items.splice(at, 0, op.item);
        place(rowFor(op.item, at < EAGER_ROWS), at);
        if (op.item.state === "running") started.add(op.item.id);
      } else if (op.op === "set" && isItem(op.item)) {
        const at = indexOf(op.item.id);
        if (at < 0) continue;
        if (op.item.state === "running" && state.items[at].state !== "running") started.add(op.item.id);
        state.items[at] = op.item;
        rowFor(op.item, !rows.get(op.item.id)?.pending);
      } else if (op.op === "remove" && typeof op.id === "string") {
        const at = indexOf(op.id);
        if (at < 0) continue;
        state.items.splice(at, 1);
        const gone = rows.get(op.id);
        if (gone?.pending) filler?.unobserve(gone.li);
        gone?.li.remove();
        rows.delete(op.id);
      } else if (op.op === "move" && typeof op.id === "string") {
        const from = indexOf(op.id);
        if (from < 0) continue;
        const [item] = state.items.splice(from, 1);
        const to = clamp(Number.isInteger(op.at) ? op.at : from, 0, state.items.length);
        state.items.splice(to, 0, item);
        const li = rows.get(op.id).li;
        li.remove();
        place(li, to);
      }
    }
    // Adds, moves and removals change the list's ends (redrawn rows start with both arrows on).
    syncEdges();
  });
  followRunning((running) => started.has(running.id));
  if (state.items.length > countBefore) openCard();
  syncCard();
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

// A change the page cannot place (one was missed): the list is read again.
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
  if (state.revision === null || payload.base !== state.revision) {
    reload();
    return;
  }
  applyOps(payload.ops);
  state.revision = revision;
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
  if (state.following.size === 0 || !isPlainObject(payload)) return;
  // Events that name no item come from older shells, which run one item at a time.
  const id = event?.queue_item ?? (state.following.size === 1 ? [...state.following.keys()][0] : null);
  if (!state.following.has(id)) return;
  state.following.set(id, payload.percent);
  const badge = rows.get(id)?.li.querySelector(".queue-item-state");
  if (badge) badge.textContent = stateLook("running", payload.percent).text;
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
  const finishedBefore = state.finishedRuns;
  // One at a time is the command as it always was.
  const jobs = chosenJobs();
  if (!(await queueCommand("queue_start", jobs > 1 ? { jobs } : {}, "Errore avvio coda"))) return;
  // A run short enough to have finished before this answer is over already.
  if (state.finishedRuns === finishedBefore) state.runActive = true;
  syncButtons();
}

async function stopQueue() {
  if (!(await queueCommand("queue_stop", {}, "Errore arresto coda"))) return;
  state.stopRequested = true;
  syncButtons();
  tell(state.following.size > 1 ? STOP_AFTER_RUNNING_TEXT : STOP_AFTER_ONE_TEXT, "info");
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
  renderAll();
}

export async function subscribeQueue() {
  await listen("queue://changed", (event) => onChanged(event?.payload));
  await listen("queue://finished", (event) => onFinished(event?.payload));
  await listen("conversion://started", onStarted);
  await listen("conversion://progress", onProgress);
}
