// The run in the status line: whichever conversion runs now, the form's or a queue item's,
// with its file, percent and time left; its end leaves a message ("Apri cartella" after a
// success).

import { formRequest, isFormEvent } from "./conversion.js";
import { splitPath } from "../form/output.js";
import { queueItems } from "../queue/queue-loader.js";
import { invoke } from "../shell.js";
import { endRun, showRun, showStatus, takeCancelAsked, tell, updateRun } from "../status-line.js";
import { errorText, isPlainObject } from "../pure/values.js";

const state = {
  // job key -> { input, output } of the runs seen starting.
  runs: new Map(),
};

function runKey(event) {
  return typeof event?.job_id === "number" ? event.job_id : "job";
}

function fileName(path) {
  return splitPath(String(path ?? "")).base;
}

// The paths of the run an event belongs to: the queue item's request, the form's, or what
// the job's first event said.
function pathsOf(event) {
  const known = state.runs.get(runKey(event));
  if (known) return known;
  if (typeof event?.queue_item === "string") {
    const item = queueItems().find((entry) => entry.id === event.queue_item);
    if (item) return { input: item.request.input_path, output: item.request.output_path };
  } else if (isFormEvent(event) && formRequest()) {
    return { input: formRequest().input_path, output: formRequest().output_path };
  }
  return { input: "", output: "" };
}

function openFolderAction(output) {
  return {
    label: "Apri cartella",
    icon: "bi-folder2-open",
    run: async () => {
      try {
        await invoke("open_output_folder", { path: output });
      } catch (error) {
        tell(`Apri cartella: ${errorText(error)}`, "error");
      }
    },
  };
}

function onStarted(event) {
  const payload = isPlainObject(event?.payload) ? event.payload : {};
  const fallback = pathsOf(event);
  const run = {
    input: typeof payload.input_path === "string" ? payload.input_path : fallback.input,
    output: typeof payload.output_path === "string" ? payload.output_path : fallback.output,
  };
  // The page's own spelling of the paths wins (the engine's is for showing).
  if (typeof event?.queue_item !== "string" && formRequest()) {
    run.input = formRequest().input_path;
    run.output = formRequest().output_path;
  }
  // The method asked for cannot run here (which encoder does), or the picture is tone mapped:
  // said now, and kept in the line that tells the end.
  if (typeof payload.notice === "string" && payload.notice !== "") run.notice = payload.notice;
  state.runs.set(runKey(event), run);
  showRun(runKey(event), fileName(run.input), run.input);
  if (run.notice) showStatus(run.notice, "warning");
}

function onProgress(event) {
  if (isPlainObject(event?.payload)) updateRun(runKey(event), event.payload.percent);
}

function finish(event) {
  const run = pathsOf(event);
  state.runs.delete(runKey(event));
  endRun(runKey(event));
  return run;
}

// What the output became stays said at its end: "HDR convertito in SDR: H.264 non conserva
// l'HDR" -> "HDR convertito in SDR". (Which encoder ran is for the start.)
const KEPT_NOTICE = "HDR convertito in SDR";

function noticeHead(notice) {
  return typeof notice === "string" && notice.startsWith(`${KEPT_NOTICE}:`) ? KEPT_NOTICE : null;
}

function onDone(event) {
  takeCancelAsked(runKey(event));
  const run = finish(event);
  const text = typeof event?.payload === "string" ? event.payload : "Conversione completata";
  const name = fileName(run.output);
  const said = [name ? `${text}: ${name}` : text, noticeHead(run.notice)].filter(Boolean).join(" · ");
  showStatus(said, "success", run.output ? { action: openFolderAction(run.output) } : {});
}

function onError(event) {
  const asked = takeCancelAsked(runKey(event));
  const run = finish(event);
  const payload = typeof event?.payload === "string" ? event.payload : "[ffmpeg] errore";
  // A job stopped after its cancel was asked ends as cancelled, whatever its pass said.
  if (event?.cancelled === true || asked) {
    const name = fileName(run.input);
    showStatus(name ? `Annullato: ${name}` : "Annullato", "info");
  } else {
    // Named: the next item's run may be on show beside it.
    const name = fileName(run.input);
    showStatus(name ? `${name}: ${payload}` : payload, "error");
  }
}

export const RUN_STATUS_EVENTS = [
  ["conversion://started", onStarted],
  ["conversion://progress", onProgress],
  ["conversion://done", onDone],
  ["conversion://error", onError],
];
