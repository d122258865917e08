// Files handed over by a second launch of the application ("Apri con…", the command line or a
// drop on the launcher while this window is open): one file is loaded into the form when the
// window is idle; otherwise the files go to the queue. The log says which.

import { handleDroppedPaths } from "./input.js";
import { appendLog } from "../log.js";
import { displayPath } from "../pure/path-text.js";
import { addFilesToQueue, queueRunning } from "../queue/queue-loader.js";
import { isRunning } from "../run/run-display.js";
import { isPlainObject } from "../pure/values.js";

export function takeHandedOverFiles(payload) {
  const paths = isPlainObject(payload) && Array.isArray(payload.paths) ? payload.paths : [];
  const usable = paths.filter((path) => typeof path === "string" && path !== "");
  if (usable.length === 0) return;
  if (usable.length === 1 && !isRunning() && !queueRunning()) {
    appendLog(`[ui] File ricevuto da un altro avvio: ${displayPath(usable[0])}`);
    handleDroppedPaths(usable);
    return;
  }
  const count = usable.length === 1 ? "1 file ricevuto" : `${usable.length} file ricevuti`;
  appendLog(`[ui] ${count} da un altro avvio: aggiunti alla coda.`);
  addFilesToQueue(usable);
}
