// The page's start-up: wires every piece to the page and to the shell's events.

import { refreshFfmpegInfo } from "./form/capabilities.js";
import { attachConfirmDialog } from "./confirm-dialog.js";
import { loadContainerRules, onContainerRulesChange } from "./form/container-rules.js";
import { cancelConversion, CONVERSION_EVENTS, startConversion } from "./run/conversion.js";
import { $ } from "./elements.js";
import { updateEstimate } from "./form/estimate.js";
import { scheduleTimeEstimate } from "./form/time-estimate.js";
import { syncAudioBitrate, syncPasses } from "./form/form-rules.js";
import { afterFirstPaint } from "./first-paint.js";
import { sayHardwareFallback } from "./form/hardware.js";
import { chooseInput, handleDroppedPaths, onPageDrop } from "./input/input.js";
import { attachBlackBars } from "./input/black-bars.js";
import { attachLayoutRoom } from "./layout-room.js";
import { clearLog } from "./log.js";
import { chooseOutput, onContainerChange } from "./form/output.js";
import { attachPreviewListeners } from "./trim/preview.js";
import { addFormToQueue } from "./queue/queue-loader.js";
import { restoreSettings } from "./form/remembered-settings.js";
import { attachQualityTarget } from "./form/quality-target.js";
import { setRunning, setUiStatus } from "./run/run-display.js";
import { RUN_STATUS_EVENTS } from "./run/run-status.js";
import { listen } from "./shell.js";
import { attachStatusLine } from "./status-line.js";
import { attachTrackHandlers } from "./form/tracks.js";
import { attachTrimHandlers, updateTrimUi } from "./trim/trim-editor.js";
import { attachTrimKeys } from "./trim/trim-keys.js";
import { isPlainObject } from "./pure/values.js";

function attachHandlers() {
  attachStatusLine();
  attachLayoutRoom();
  attachConfirmDialog();
  $("#btn-clear-log").addEventListener("click", clearLog);

  $("#btn-input").addEventListener("click", chooseInput);
  $("#btn-output").addEventListener("click", chooseOutput);
  $("#container").addEventListener("change", onContainerChange);
  // After the extension follows the container: a chosen pair it cannot take is said at once,
  // as is one the codec choices make.
  for (const id of ["container", "vcodec", "acodec"]) $(`#${id}`).addEventListener("change", onContainerRulesChange);
  // A method this machine cannot run is said when chosen; the codec names the encoder used.
  for (const id of ["hw", "vcodec"]) $(`#${id}`).addEventListener("change", sayHardwareFallback);
  $("#acodec").addEventListener("change", () => {
    syncAudioBitrate({ clear: true });
    updateEstimate();
  });

  attachTrimHandlers();
  attachBlackBars();
  attachTrackHandlers(updateEstimate);
  attachTrimKeys();

  $("#rcmode").addEventListener("change", () => {
    syncPasses({ force: true });
    updateEstimate();
  });
  for (const id of ["vbitrate", "abitrate", "rcmode", "passes", "fps"]) {
    const control = $(`#${id}`);
    control.addEventListener("input", updateEstimate);
    control.addEventListener("change", updateEstimate);
  }
  // The size and the picture height; the acceleration and codec decide one or two passes
  // under a size.
  for (const id of ["target-size", "resolution", "hw", "vcodec"]) {
    const control = $(`#${id}`);
    control.addEventListener("input", updateEstimate);
    control.addEventListener("change", updateEstimate);
  }

  // Any choice of the form may change the time (the container, the encoder's speed...).
  $("#convert-form").addEventListener("change", scheduleTimeEstimate);

  attachQualityTarget();

  $("#convert-form").addEventListener("submit", startConversion);
  $("#btn-cancel").addEventListener("click", cancelConversion);
  $("#btn-queue-add").addEventListener("click", addFormToQueue);

  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", onPageDrop);
}

async function subscribe() {
  await listen("shell://file-drop", (event) => handleDroppedPaths(event?.payload));
  await listen("shell://drag-drop", (event) => {
    const payload = event?.payload;
    if (isPlainObject(payload)) handleDroppedPaths(payload.paths);
  });
  for (const [name, handler] of CONVERSION_EVENTS) {
    await listen(name, handler);
  }
  for (const [name, handler] of RUN_STATUS_EVENTS) {
    await listen(name, handler);
  }
}

export async function start() {
  attachPreviewListeners(() => {
    updateTrimUi();
    updateEstimate();
  });
  attachHandlers();
  await refreshFfmpegInfo();
  // The engine's container tables: instant, and needed before any setting is restored.
  await loadContainerRules();
  // After the capabilities: a remembered acceleration ffmpeg no longer offers is not taken.
  await restoreSettings();

  setUiStatus("idle");
  setRunning(false);
  syncAudioBitrate({ clear: false });
  syncPasses({ force: false });
  updateTrimUi();
  updateEstimate();

  await subscribe();
  // The rest waits for the first paint: the page is whole and answers without it (a click on
  // "Aggiungi alla coda" brings its modules itself).
  await afterFirstPaint();
  const { startLater } = await import("./startup-later.js");
  await startLater();
}
