// The start-up work the first paint does not wait for, in this order once the conversion's
// events are subscribed: the "Coda" card (its events, then its list), the presets and
// destinations, the files of a second launch, the hardware methods' tests.

import { takeHandedOverFiles } from "./input/hand-over.js";
import { loadHardwareMethods } from "./form/hardware.js";
import { attachPresetHandlers, loadPresets } from "./form/presets.js";
import { loadQueueAdd, loadQueueModule } from "./queue/queue-loader.js";
import { listen } from "./shell.js";

// Files of a second launch; the shell holds them until this subscription exists, after the
// queue has been read (they may go to it).
async function subscribeHandOver() {
  await listen("shell://hand-over", (event) => takeHandedOverFiles(event?.payload));
}

export async function startLater() {
  const queue = await loadQueueModule();
  queue.attachQueueHandlers();
  attachPresetHandlers();
  // The queue and the presets the native side keeps.
  await queue.subscribeQueue();
  await queue.loadQueue();
  await loadPresets();
  // Adding then answers at once, as the rest of the form does.
  await loadQueueAdd();
  await subscribeHandOver();
  // Every control now answers; the hardware methods only add their verdicts.
  document.documentElement.dataset.startup = "done";
  // Last: on a first start its one-frame tests may take a moment, and nothing waits for it.
  await loadHardwareMethods();
}
