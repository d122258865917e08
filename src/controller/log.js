// The log panel.

import { $ } from "./elements.js";

export function appendLog(line) {
  const log = $("#log-shell");
  // Text nodes only: log lines and file names are never read as markup.
  log.append(document.createTextNode(`${line}\n`));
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
