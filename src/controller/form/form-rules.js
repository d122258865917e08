// Controls that depend on each other.

import { $ } from "../elements.js";
import { parseOptionalInt } from "../pure/values.js";

// The engine's refusals of two passes, in its words.
export const TWO_PASS_NEEDS_BITRATE_TEXT = "Per 2 pass è necessario impostare un bitrate video";
export const TWO_PASS_ONLY_VBR_TEXT = "2 pass è disponibile solo con VBR";

// What a start would refuse in a bitrate, rate control and passes (texts, as the settings hold
// them), or null: the same rules as the engine's pre-flight.
export function twoPassRefusal({ vbitrate, passes, rcmode }) {
  if (String(passes) !== "2") return null;
  if (parseOptionalInt(String(vbitrate ?? "")) === null) return TWO_PASS_NEEDS_BITRATE_TEXT;
  if (rcmode === "cbr") return TWO_PASS_ONLY_VBR_TEXT;
  return null;
}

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
