// The "Coda" card's modules are not part of the page's first load: startup-later.js brings them
// after the first paint, and adding to the queue before then brings them at once.
// Until the card has come the page knows no queue items and no run of the queue, as the card
// itself before its first list.

import { appendLog } from "../log.js";
import { errorText } from "../pure/values.js";

let queue = null;
let queueLoading = null;
let adding = null;
let addingLoading = null;

export function loadQueueModule() {
  queueLoading ??= import("./queue.js").then((module) => (queue = module));
  return queueLoading;
}

export function loadQueueAdd() {
  addingLoading ??= Promise.all([loadQueueModule(), import("./queue-add.js")]).then(([, module]) => (adding = module));
  return addingLoading;
}

export function queueItems() {
  return queue ? queue.queueItems() : [];
}

export function queueRunning() {
  return queue ? queue.queueRunning() : false;
}

// Once loaded, the call is made at once, as a direct one would be (the order of the commands
// it sends with those of its caller stays the same).
function whenLoaded(load, loaded, call) {
  if (loaded()) return call(loaded());
  return load().then(call, (error) => appendLog(`[ui] Coda non disponibile: ${errorText(error)}`));
}

export function addFilesToQueue(paths) {
  return whenLoaded(loadQueueAdd, () => adding, (module) => module.addFilesToQueue(paths));
}

export function addFormToQueue() {
  return whenLoaded(loadQueueAdd, () => adding, (module) => module.addFormToQueue());
}
