// No silent overwrite: before "Avvia" or "Aggiungi alla coda" writes over a file that exists,
// the window asks, unless the user already said yes for that very path in "Salva come" (whose
// dialog asks the same question).

import { askConfirmation } from "../confirm-dialog.js";
import { displayPath } from "../pure/path-text.js";
import { invoke } from "../shell.js";
import { errorText } from "../pure/values.js";

const state = {
  // The path the save dialog confirmed last, or null.
  confirmedPath: null,
};

// The save dialog returned this path: replacing a file there was confirmed.
export function outputConfirmed(path) {
  state.confirmedPath = path;
}

// The file's own name, after the last slash or backslash.
function baseName(path) {
  const text = String(path);
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

export function overwriteQuestion(path) {
  return `Il file ${displayPath(baseName(path))} esiste già. Sostituirlo?`;
}

// Resolves true when the output may be written: no file is there, the save dialog confirmed
// this path, or the user chose "Sostituisci" now. A failed check counts as no file: the
// engine still writes through a temporary file and replaces the old one only on success.
// beforeAsking, when given, runs just before the question: false resolves false, unasked.
export async function mayWriteOutput(path, { onCheckFailed, beforeAsking } = {}) {
  if (path === state.confirmedPath) return true;
  let exists;
  try {
    exists = await invoke("output_exists", { path });
  } catch (error) {
    onCheckFailed?.(errorText(error));
    return true;
  }
  if (exists !== true) return true;
  if (beforeAsking && !beforeAsking()) return false;
  return askConfirmation({
    title: "File esistente",
    text: overwriteQuestion(path),
    confirmLabel: "Sostituisci",
  });
}
