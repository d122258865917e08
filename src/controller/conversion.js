// Starting and cancelling conversions, and the events a running conversion sends.
// startRequest and cancelConversion take no form input of their own, so anything that
// holds a request (the form here) can drive a run through them.

import { $ } from "./elements.js";
import { appendLog } from "./log.js";
import { pathFieldValue } from "./path-text.js";
import { rememberSettings } from "./remembered-settings.js";
import { isRunning, lastProgress, setProgress, setRunning, setUiStatus, uiStatus } from "./run-display.js";
import { invoke } from "./shell.js";
import { requestedTrim } from "./trim-range.js";
import { errorText, isPlainObject, parseOptionalInt, parseOptionalString } from "./values.js";

// The start_conversion request as the form shows it, members in the order sent.
export function buildConvertRequest() {
  const acodec = $("#acodec").value;
  const trim = requestedTrim();
  return {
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
  };
}

// Logs what the request still lacks, an input or an output; yields whether it has both.
export function requestHasPaths(request) {
  if (!request.input_path) {
    appendLog("[ui] Seleziona un file di input.");
    return false;
  }
  if (!request.output_path) {
    appendLog("[ui] Seleziona un percorso di output.");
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
  setUiStatus("running");
  setRunning(true);
  if (!jobRunning) setProgress(0, 0, "-");
  appendLog(`[ui] Avvio conversione: ${request.input_path}`);

  try {
    await invoke("start_conversion", { request });
  } catch (error) {
    appendLog(`[ui] Errore avvio: ${errorText(error)}`);
    if (!jobRunning) {
      setRunning(false);
      setUiStatus("idle");
    } else if (isRunning()) {
      // The refusal leaves the running job's status and "Annulla" as they were. Had
      // its end event come meanwhile, the display it set stays.
      setUiStatus(statusBefore);
    }
    return false;
  }
  if (jobRunning) setProgress(0, 0, "-");
  return true;
}

export async function cancelConversion() {
  try {
    await invoke("cancel_conversion", {});
  } catch (error) {
    appendLog(`[ui] Errore annullamento: ${errorText(error)}`);
    return false;
  }
  appendLog("[ui] Annullamento richiesto.");
  return true;
}

// [event, handler of its payload]
export const CONVERSION_EVENTS = [
  [
    "conversion://log",
    (payload) => {
      if (typeof payload === "string") appendLog(payload);
    },
  ],
  [
    "conversion://progress",
    (payload) => {
      if (isPlainObject(payload)) {
        setProgress(payload.percent, payload.out_time_seconds, payload.speed);
      }
    },
  ],
  [
    "conversion://done",
    (payload) => {
      appendLog(typeof payload === "string" ? payload : "[ffmpeg] completato");
      const last = lastProgress();
      setProgress(100, last.seconds, last.speed);
      setRunning(false);
      setUiStatus("done");
    },
  ],
  [
    "conversion://error",
    (payload) => {
      appendLog(typeof payload === "string" ? payload : "[ffmpeg] errore");
      setRunning(false);
      setUiStatus("idle");
    },
  ],
];
