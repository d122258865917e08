// Adding to the queue: the form as it is now ("Aggiungi alla coda"), or several files chosen
// or dropped at once, each with the form's settings and its automatic output name.

import { buildConvertRequest, requestHasPaths } from "../run/conversion.js";
import { askConfirmation } from "../confirm-dialog.js";
import { isUnreadable, UNREADABLE_TEXT } from "../input/file-summary.js";
import { twoPassRefusal } from "../form/form-rules.js";
import { probedMedia } from "../input/media.js";
import { splitPath, suggestedOutputPath } from "../form/output.js";
import { mayWriteOutput } from "../form/overwrite.js";
import { displayPath } from "../pure/path-text.js";
import { queueItems } from "./queue.js";
import { invoke } from "../shell.js";
import { showStatus, tell } from "../status-line.js";
import { errorText } from "../pure/values.js";

// Items whose output is still to be written.
const PENDING = new Set(["waiting", "running"]);

async function addRequests(requests, uniqueOutputs) {
  const args = uniqueOutputs ? { requests, uniqueOutputs: true } : { requests };
  try {
    await invoke("queue_add", args);
  } catch (error) {
    tell(`Errore coda: ${errorText(error)}`, "error");
    return false;
  }
  // The card shows the new items from the queue's change event.
  const names = requests.map((request) => splitPath(request.input_path).base);
  showStatus(requests.length === 1 ? `Aggiunto alla coda: ${names[0]}` : `Aggiunti alla coda: ${names.length} file`, "success");
  return true;
}

// The form as a start would send it, trim included, as one item.
export async function addFormToQueue() {
  const request = buildConvertRequest();
  if (!requestHasPaths(request)) return false;
  if (request.output_path === request.input_path) {
    tell("L'output coincide con l'input: scegli un altro percorso di output.", "error");
    return false;
  }
  const taken = queueItems().some(
    (item) => PENDING.has(item.state) && item.request.output_path === request.output_path,
  );
  // What a start would refuse is not queued to fail later; said before any question.
  const refusal =
    request.target_size_mb === undefined
      ? twoPassRefusal({ vbitrate: request.video_bitrate_kbps, passes: request.pass_count, rcmode: request.rate_control })
      : null;
  if (refusal) {
    tell(`Errore coda: ${refusal}`, "error");
    return false;
  }
  if (taken) {
    tell(`Un altro elemento della coda scrive già in ${displayPath(request.output_path)}: scegli un altro percorso di output.`, "error");
    return false;
  }
  // A file that could not be read would most likely fail in the queue: asked first.
  if (isUnreadable(probedMedia())) {
    const queueIt = await askConfirmation({
      title: "File non leggibile",
      text: `${UNREADABLE_TEXT}. Aggiungerlo comunque alla coda?`,
      confirmLabel: "Aggiungi",
    });
    if (!queueIt) {
      tell(`Non aggiunto alla coda: ${splitPath(request.input_path).base}`, "info");
      return false;
    }
  }
  // An existing file is replaced only when the user says so.
  if (!(await mayWriteOutput(request.output_path))) {
    tell(`Non aggiunto alla coda: ${displayPath(request.output_path)} resta com'è.`, "info");
    return false;
  }
  return addRequests([request], false);
}

// Every file with the form's settings and no trim (a range belongs to one file); the native
// side numbers an output name that is taken (" (2)", " (3)", …).
export function addFilesToQueue(paths) {
  // Track indexes belong to the current file: the others keep all their tracks.
  const { audio_tracks, subtitle_tracks, ...settings } = buildConvertRequest();
  const requests = paths.map((path) => ({
    ...settings,
    input_path: path,
    output_path: suggestedOutputPath(path, settings.container),
    trim_start_seconds: null,
    trim_end_seconds: null,
  }));
  return addRequests(requests, true);
}
