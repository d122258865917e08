// The log panel.

import { $ } from "./elements.js";
import { displayPath } from "./pure/path-text.js";

export function appendLog(line) {
  const log = $("#log-shell");
  // Text nodes only: log lines and file names are never read as markup. A path's bytes that are
  // not UTF-8 show as replacement characters.
  log.append(document.createTextNode(`${displayPath(line)}\n`));
  log.scrollTop = log.scrollHeight;
}

export function clearLog() {
  $("#log-shell").textContent = "";
}

// A notice the native side sends once (a damaged file it moved aside).
export function logNotice(answer) {
  const notice = answer?.notice;
  if (typeof notice === "string" && notice !== "") appendLog(`[ui] ${notice}`);
}
