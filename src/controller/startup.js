// The page's start-up: wires every piece to the page and to the shell's events.

import { refreshFfmpegInfo } from "./capabilities.js";
import { cancelConversion, CONVERSION_EVENTS, startConversion } from "./conversion.js";
import { $ } from "./elements.js";
import { updateEstimate } from "./estimate.js";
import { syncAudioBitrate, syncPasses } from "./form-rules.js";
import { takeHandedOverFiles } from "./hand-over.js";
import { chooseInput, handleDroppedPaths, onPageDrop } from "./input.js";
import { clearLog } from "./log.js";
import { chooseOutput, onContainerChange } from "./output.js";
import { attachPresetHandlers, loadPresets } from "./presets.js";
import { attachPreviewListeners } from "./preview.js";
import { attachQueueHandlers, loadQueue, subscribeQueue } from "./queue.js";
import { addFormToQueue } from "./queue-add.js";
import { restoreSettings } from "./remembered-settings.js";
import { setRunning, setUiStatus } from "./run-display.js";
import { listen } from "./shell.js";
import { attachTrimHandlers, updateTrimUi } from "./trim-editor.js";
import { isPlainObject } from "./values.js";

function attachHandlers() {
  $("#btn-clear-log").addEventListener("click", clearLog);

  $("#btn-input").addEventListener("click", chooseInput);
  $("#btn-output").addEventListener("click", chooseOutput);
  $("#container").addEventListener("change", onContainerChange);
  $("#acodec").addEventListener("change", () => {
    syncAudioBitrate({ clear: true });
    updateEstimate();
  });

  attachTrimHandlers();

  $("#rcmode").addEventListener("change", () => {
    syncPasses({ force: true });
    updateEstimate();
  });
  for (const id of ["vbitrate", "abitrate", "rcmode", "passes", "fps"]) {
    const control = $(`#${id}`);
    control.addEventListener("input", updateEstimate);
    control.addEventListener("change", updateEstimate);
  }

  $("#convert-form").addEventListener("submit", startConversion);
  $("#btn-cancel").addEventListener("click", cancelConversion);
  $("#btn-queue-add").addEventListener("click", addFormToQueue);
  attachQueueHandlers();
  attachPresetHandlers();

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
    await listen(name, (event) => handler(event?.payload));
  }
}

// Files of a second launch; the shell holds them until this subscription exists, after the
// queue has been read (they may go to it).
async function subscribeHandOver() {
  await listen("shell://hand-over", (event) => takeHandedOverFiles(event?.payload));
}

export async function start() {
  attachPreviewListeners(() => {
    updateTrimUi();
    updateEstimate();
  });
  attachHandlers();
  await refreshFfmpegInfo();
  // After the capabilities: a remembered acceleration ffmpeg no longer offers is not taken.
  await restoreSettings();

  setUiStatus("idle");
  setRunning(false);
  syncAudioBitrate({ clear: false });
  syncPasses({ force: false });
  updateTrimUi();
  updateEstimate();

  await subscribe();
  // The queue and the presets the native side keeps.
  await subscribeQueue();
  await loadQueue();
  await loadPresets();
  await subscribeHandOver();
}
