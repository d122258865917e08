// Controls that depend on each other.

import { $ } from "./elements.js";

// Audio copy takes no bitrate: the field is off, and cleared when `clear` asks.
export function syncAudioBitrate({ clear }) {
  const field = $("#abitrate");
  const copy = $("#acodec").value === "copy";
  field.disabled = copy;
  if (copy && clear) field.value = "";
}

// CBR runs in one pass; `force` sets the choice back to one.
export function syncPasses({ force }) {
  const passes = $("#passes");
  const cbr = $("#rcmode").value === "cbr";
  if (cbr && force) passes.value = "1";
  passes.disabled = cbr;
}
