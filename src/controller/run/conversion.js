// Starting and cancelling the form's conversion, and the events of the conversions it
// starts. Every event of a job carries the job's id (job_id) beside its payload, and a queue
// item's events also the item (queue_item): the form's run display shows only the form's
// own conversion, the queue card the queue's. startRequest and cancelConversion take no form
// input of their own, so anything that holds a request (the form here) can drive a run.

import { $ } from "../elements.js";
import { appendLog } from "../log.js";
import { mayStart } from "./start-checks.js";
import { pathFieldValue } from "../pure/path-text.js";
import { rememberSettings } from "../form/remembered-settings.js";
import { isRunning, lastProgress, markCancelled, setProgress, setRunning, setUiStatus, uiStatus } from "./run-display.js";
import { invoke } from "../shell.js";
import { maxHeight, targetSizeMb } from "../form/size-fields.js";
import { qualityTarget } from "../form/quality-target.js";
import { clearStatus, showCancelRequested, tell } from "../status-line.js";
import { trackChoice } from "../form/tracks.js";
import { requestedTrim } from "../trim/trim-range.js";
import { errorText, isPlainObject, parseOptionalInt, parseOptionalString } from "../pure/values.js";

const form = {
  // The form's job: its id once known (its first event tells), the paths it was started
  // with, and whether "Annulla" was pressed for it.
  jobId: null,
  request: null,
  cancelRequested: false,
  // start_conversion asked and not yet answered: a cancel then waits for the job to exist.
  starting: false,
};

// The start_conversion request as the form shows it, members in the order sent; the size to
// fit in, the picture height, the speed, the loudness, the crop and the quality target only
// when chosen.
export function buildConvertRequest() {
  const acodec = $("#acodec").value;
  const trim = requestedTrim();
  const request = {
    input_path: pathFieldValue($("#input-path")).trim(),
    output_path: pathFieldValue($("#output-path")).trim(),
    container: $("#container").value,
    hw: $("#hw").value,
    vcodec: $("#vcodec").value,
    acodec,
    video_bitrate_kbps: parseOptionalInt($("#vbitrate").value),
    audio_bitrate_kbps: acodec === "copy" ? null : parseOptionalInt($("#abitrate").value),
    rate_control: $("#rcmode").value,
    pass_count: parseOptionalInt($("#passes").value),
    framerate: parseOptionalString($("#fps").value),
    trim_start_seconds: trim.start,
    trim_end_seconds: trim.end,
    // Only when the "Tracce" section leaves something out.
    ...trackChoice(),
  };
  const size = targetSizeMb();
  if (size !== null) request.target_size_mb = size;
  const height = maxHeight();
  if (height !== null) request.max_height = height;
  // "Velocità": only away from Standard, so that a request of today is sent as it was.
  const speed = $("#speed").value;
  if (speed !== "standard") request.speed = speed;
  const loudness = $("#loudness").value;
  if (loudness !== "") request.loudness_lufs = Number(loudness);
  if ($("#crop").checked) request.crop = "auto";
  const quality = qualityTarget();
  if (quality !== null) request.quality_target = quality;
  return request;
}

// Tells what the request still lacks, an input or an output; yields whether it has both.
export function requestHasPaths(request) {
  if (!request.input_path) {
    tell("Seleziona un file di input.", "error");
    return false;
  }
  if (!request.output_path) {
    tell("Seleziona un percorso di output.", "error");
    return false;
  }
  return true;
}

// The form's submit: "Avvia", or Enter in one of the form's text fields.
export async function startConversion(event) {
  event?.preventDefault();
  if (uiStatus() === "running") return false;

  const request = buildConvertRequest();
  if (!requestHasPaths(request)) return false;
  // Refusals, then questions (replacing the output last).
  if (!(await mayStart(request))) return false;
  if (uiStatus() === "running") return false;
  // The next start of the window offers these settings again.
  rememberSettings();
  return startRequest(request);
}

// Shows the run and sends the request. Yields whether the back end accepted it; the run
// then goes on through the conversion events.
export async function startRequest(request) {
  // A job started earlier may still run: a new input sets the status back to idle, not
  // the running flag. Its progress stays on show until the back end takes this request.
  const jobRunning = isRunning();
  const statusBefore = uiStatus();
  const previous = { ...form };
  setUiStatus("running");
  setRunning(true);
  if (!jobRunning) setProgress(0, 0, "-");
  appendLog(`[ui] Avvio conversione: ${request.input_path}`);
  clearStatus();
  if (!jobRunning) {
    form.jobId = null;
    form.request = request;
    form.cancelRequested = false;
    form.starting = true;
  }

  try {
    await invoke("start_conversion", { request });
  } catch (error) {
    form.starting = false;
    tell(`Errore avvio: ${errorText(error)}`, "error");
    if (!jobRunning) {
      setRunning(false);
      setUiStatus("idle");
    } else if (isRunning()) {
      // The refusal leaves the running job's status and "Annulla" as they were. Had
      // its end event come meanwhile, the display it set stays.
      setUiStatus(statusBefore);
    }
    if (jobRunning) Object.assign(form, previous);
    return false;
  }
  if (jobRunning) {
    setProgress(0, 0, "-");
    form.jobId = null;
    form.request = request;
    form.cancelRequested = false;
  } else if (form.starting) {
    form.starting = false;
    // "Annulla" pressed while the start waited its turn (behind a probe or an estimate): the
    // job exists only now, so the cancel is sent now.
    if (form.cancelRequested) await sendCancel();
  }
  return true;
}

// "Annulla" names the form's job when its id is known (no id: whatever job runs).
export async function cancelConversion() {
  form.cancelRequested = true;
  // Sent once the start is answered (see startRequest).
  if (form.starting) return true;
  return sendCancel();
}

async function sendCancel() {
  const args = form.jobId === null ? {} : { job_id: form.jobId };
  let answer;
  try {
    answer = await invoke("cancel_conversion", args);
  } catch (error) {
    tell(`Errore annullamento: ${errorText(error)}`, "error");
    return false;
  }
  if (isPlainObject(answer) && answer.cancelled === false) {
    tell("La conversione era già terminata: niente da annullare.", "info");
    return false;
  }
  showCancelRequested(form.jobId);
  return true;
}

// The form's run: the paths it was started with (null when the form started none).
export function formRequest() {
  return form.request;
}

// Whether an event belongs to the form's conversion: not a queue item's, and the form's
// job (an event without an id, or before the id is known, counts as the form's).
export function isFormEvent(event) {
  if (typeof event?.queue_item === "string") return false;
  return form.jobId === null || event?.job_id === undefined || event.job_id === form.jobId;
}

// The error event of a cancelled job says so in its cancelled field.
function wasCancelled(event) {
  return form.cancelRequested || event?.cancelled === true;
}

// [event, handler of the whole event { event, payload, job_id, queue_item, cancelled }]
export const CONVERSION_EVENTS = [
  [
    "conversion://started",
    (event) => {
      if (typeof event?.queue_item === "string" || form.jobId !== null) return;
      const id = isPlainObject(event?.payload) ? event.payload.job_id : event?.job_id;
      if (typeof id === "number") form.jobId = id;
    },
  ],
  [
    "conversion://log",
    (event) => {
      // The log is everyone's: the queue's lines go there too.
      if (typeof event?.payload === "string") appendLog(event.payload);
    },
  ],
  [
    "conversion://progress",
    (event) => {
      if (!isFormEvent(event)) return;
      const payload = event?.payload;
      if (isPlainObject(payload)) {
        setProgress(payload.percent, payload.out_time_seconds, payload.speed);
      }
    },
  ],
  [
    "conversion://done",
    (event) => {
      const payload = event?.payload;
      if (!isFormEvent(event)) {
        if (typeof payload === "string") appendLog(payload);
        return;
      }
      appendLog(typeof payload === "string" ? payload : "[ffmpeg] completato");
      const last = lastProgress();
      setProgress(100, last.seconds, last.speed);
      setRunning(false);
      setUiStatus("done");
    },
  ],
  [
    "conversion://error",
    (event) => {
      const payload = event?.payload;
      if (!isFormEvent(event)) {
        if (typeof payload === "string") appendLog(payload);
        return;
      }
      appendLog(typeof payload === "string" ? payload : "[ffmpeg] errore");
      setRunning(false);
      // The bar keeps its last width; the status line and the card's caption say "Annullato".
      setUiStatus("idle");
      if (wasCancelled(event)) markCancelled();
    },
  ],
];
