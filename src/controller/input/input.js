// The input: the open dialog, drops, and probing the chosen file.

import { learnSourceAudio } from "../form/container-rules.js";
import { $ } from "../elements.js";
import { updateEstimate } from "../form/estimate.js";
import { showFileSummary, UNREADABLE_TEXT } from "./file-summary.js";
import { appendLog } from "../log.js";
import { acceptMedia, adoptPreviewDuration, beginProbe, isLatestProbe, setProbeState } from "./media.js";
import { proposeOutputName } from "../form/output.js";
import { setPathField } from "../pure/path-text.js";
import { previewDuration, setPreviewSource } from "../trim/preview.js";
import { addFilesToQueue } from "../queue/queue-loader.js";
import { resetRunDisplay } from "../run/run-display.js";
import { invoke, openFilesDialog } from "../shell.js";
import { clearStatus, showStatus } from "../status-line.js";
import { showTracks } from "../form/tracks.js";
import { updateTrimUi } from "../trim/trim-editor.js";
import { errorText, formatBytes, formatDurationSeconds, isFiniteNumber, isPlainObject, isPositiveFinite } from "../pure/values.js";

const VIDEO_DIALOG_FILTERS = [
  { name: "Video", extensions: ["mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv"] },
  { name: "Tutti i file", extensions: ["*"] },
];

// Returned by probeMedia when a later probe has overtaken it.
const SUPERSEDED = Symbol("superseded");

function probeLogLine(record) {
  const duration = record.duration_seconds;
  if (!isPositiveFinite(duration)) {
    return `[ui] probe_media: durata non disponibile (duration_seconds=${String(duration)})`;
  }
  const bitrate = record.bitrate_bps;
  const bitrateText =
    isFiniteNumber(bitrate) && bitrate !== 0 ? `${Math.round(bitrate / 1000)} kb/s` : "-";
  return `[ui] probe_media: durata=${formatDurationSeconds(duration)} size=${formatBytes(
    record.size_bytes,
  )} bitrate=${bitrateText}`;
}

// Yields the probe record, null when the probe gave none, or SUPERSEDED when a
// later probe started meanwhile (then nothing at all has been changed).
async function probeMedia(path) {
  const token = beginProbe();
  updateEstimate();

  let result;
  try {
    result = await invoke("probe_media", { inputPath: path });
  } catch (error) {
    if (!isLatestProbe(token)) return SUPERSEDED;
    setProbeState("error");
    appendLog(`[ui] probe_media fallito: ${errorText(error)}`);
    showStatus(`probe_media fallito: ${errorText(error)}`, "error");
    updateEstimate();
    return null;
  }
  if (!isLatestProbe(token)) return SUPERSEDED;

  if (!isPlainObject(result)) {
    setProbeState("error");
    updateEstimate();
    return null;
  }
  appendLog(probeLogLine(result));
  // A file whose length nobody can tell is most likely no video: say so where it is seen, in
  // words (the log keeps the probe's).
  if (!isPositiveFinite(result.duration_seconds)) showStatus(UNREADABLE_TEXT, "warning");
  setProbeState("done");
  updateEstimate();
  return result;
}

// Several files chosen at once all go to the queue; the first is loaded as one file is.
export async function chooseInput() {
  const chosenPaths = await openFilesDialog({
    title: "Seleziona un video",
    multiple: true,
    directory: false,
    filters: VIDEO_DIALOG_FILTERS,
  });
  if (chosenPaths === null) return;
  if (chosenPaths.length > 1) addFilesToQueue(chosenPaths);
  const chosen = chosenPaths[0];

  setPathField($("#input-path"), chosen);
  clearStatus();
  const outcome = await probeMedia(chosen);
  if (outcome === SUPERSEDED) return;
  acceptMedia(outcome);
  showFileSummary(outcome);
  showTracks(outcome);

  setPreviewSource(chosen);
  updateTrimUi();
  proposeOutputName(chosen);
  updateEstimate();
  resetRunDisplay();
  learnSourceAudio(chosen);
}

export function handleDroppedPaths(paths) {
  if (!Array.isArray(paths)) return;
  const path = paths[0];
  if (typeof path !== "string" || path === "") return;
  // Several files all go to the queue; the first is loaded as one file is.
  const usable = paths.filter((p) => typeof p === "string" && p !== "");
  if (usable.length > 1) addFilesToQueue(usable);

  setPathField($("#input-path"), path);
  appendLog(`[ui] File selezionato: ${path}`);
  clearStatus();

  probeMedia(path).then((outcome) => {
    if (outcome === SUPERSEDED) return;
    acceptMedia(outcome);
    showFileSummary(outcome);
    showTracks(outcome);
    // The preview was pointed at this file before the probe ended; its
    // metadata may already have arrived and waited for this record.
    adoptPreviewDuration(previewDuration());
    updateTrimUi();
    updateEstimate();
    learnSourceAudio(path);
  });

  proposeOutputName(path);
  setPreviewSource(path);
  resetRunDisplay();
}

// The page's own drop, for web views that give a dropped file its path.
export function onPageDrop(event) {
  event.preventDefault();
  const files = [...(event.dataTransfer?.files ?? [])];
  if (typeof files[0]?.path !== "string") return;
  handleDroppedPaths(files.map((file) => file.path).filter((path) => typeof path === "string"));
}
