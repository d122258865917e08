// The one way to the native side: window.shell's commands, events, dialogs and file
// addresses.

import { appendLog } from "./log.js";
import { errorText } from "./pure/values.js";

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

// Runs one of the shell's file dialogs and yields its raw answer; a dialog that fails counts
// as no choice (null) and leaves a line in the log.
async function runDialog(kind, options) {
  try {
    return await shell().dialog[kind](options);
  } catch (error) {
    appendLog(`[ui] Errore finestra di dialogo: ${errorText(error)}`);
    return null;
  }
}

// The open dialog with several files allowed: the chosen paths in order (a shell may answer
// one path as a plain text), or null for no choice.
export async function openFilesDialog(options) {
  const chosen = await runDialog("open", options);
  const list = (Array.isArray(chosen) ? chosen : [chosen]).filter(isChosenPath);
  return list.length ? list : null;
}

export async function saveFileDialog(options) {
  const chosen = await runDialog("save", options);
  return isChosenPath(chosen) ? chosen : null;
}
