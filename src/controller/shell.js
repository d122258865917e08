// The one way to the native side: window.shell's commands, events, dialogs and file
// addresses.

import { appendLog } from "./log.js";
import { errorText } from "./values.js";

function shell() {
  return window.shell;
}

export function invoke(command, args) {
  return shell().invoke(command, args);
}

export function listen(event, handler) {
  return shell().listen(event, handler);
}

export function hasFileUrl() {
  const api = shell();
  return Boolean(api) && typeof api.fileUrl === "function";
}

// Without the shell's conversion the path itself is the address.
export function fileUrl(path) {
  return hasFileUrl() ? shell().fileUrl(path) : path;
}

function isChosenPath(value) {
  return typeof value === "string" && value !== "";
}

// Runs one of the shell's file dialogs. Yields the chosen path, or null for no choice;
// a dialog that fails counts as no choice and leaves a line in the log.
async function runDialog(kind, options) {
  let chosen;
  try {
    chosen = await shell().dialog[kind](options);
  } catch (error) {
    appendLog(`[ui] Errore finestra di dialogo: ${errorText(error)}`);
    return null;
  }
  return isChosenPath(chosen) ? chosen : null;
}

export function openFileDialog(options) {
  return runDialog("open", options);
}

export function saveFileDialog(options) {
  return runDialog("save", options);
}
