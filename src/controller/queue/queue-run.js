// The run through the queue, as the "Coda" card follows it: the items this window converts
// (each followed from the moment it starts, with its last percent and its job's id), whether a
// run is going on, and the run's closing summary. The native side runs the items through the
// same conversion start and events as "Avvia"; their events carry the item (queue_item).

import { appendLog } from "../log.js";
import { isPlainObject } from "../pure/values.js";

export const run = {
  // From an accepted "Avvia coda" to its queue://finished.
  active: false,
  stopRequested: false,
  // queue://finished events received; tells a late queue_start answer from a live run.
  finishedRuns: 0,
};

// The running items the card follows -> their last percentage (null before the first), and
// their jobs' ids (from each job's first event).
const following = new Map();
const jobIds = new Map();

export function followedCount() {
  return following.size;
}

// The percent shown for a running item of this window, or null.
export function followedPercent(id) {
  return following.get(id) ?? null;
}

export function jobIdOf(id) {
  return jobIds.get(id);
}

// After a change: the items this window runs, each followed from the moment it starts
// (startedNow tells a start seen now from one the page finds already running).
export function followRunning(items, startedNow) {
  const running = items.filter((item) => item.state === "running" && !item.elsewhere);
  const ids = new Set(running.map((item) => item.id));
  for (const id of [...following.keys()]) if (!ids.has(id)) following.delete(id);
  if (running.length === 0) jobIds.clear();
  for (const item of running) {
    if (!startedNow(item) || following.has(item.id)) continue;
    following.set(item.id, null);
    appendLog(`[ui] Avvio conversione: ${item.request.input_path}`);
  }
}

// Only the queue's own items: the form's conversion never shows here.
function isQueueEvent(event) {
  return typeof event?.queue_item === "string";
}

export function noteStarted(event) {
  if (!isQueueEvent(event)) return;
  const id = isPlainObject(event.payload) ? event.payload.job_id : event.job_id;
  if (typeof id === "number") jobIds.set(event.queue_item, id);
}

// A followed item's progress: { id, percent }, or null for an event that is not one.
export function noteProgress(event) {
  const payload = event?.payload;
  if (following.size === 0 || !isPlainObject(payload)) return null;
  // Events that name no item come from older shells, which run one item at a time.
  const id = event?.queue_item ?? (following.size === 1 ? [...following.keys()][0] : null);
  if (!following.has(id)) return null;
  following.set(id, payload.percent);
  return { id, percent: payload.percent };
}

// The closing line of a run: "Coda terminata: 2 convertiti, 1 con errore."
export function runEndText(payload) {
  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  const parts = [plural(payload.converted ?? 0, "convertito", "convertiti")];
  if (payload.failed) parts.push(`${payload.failed} con errore`);
  if (payload.cancelled) parts.push(plural(payload.cancelled, "annullato", "annullati"));
  const summary = parts.join(", ");
  return payload.stopped ? `Coda fermata: ${summary}.` : `Coda terminata: ${summary}.`;
}

export function runEndedClean(payload) {
  return !payload.failed && !payload.cancelled && !payload.stopped;
}
