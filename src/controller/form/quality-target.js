// "Qualità obiettivo": an SSIM the output must reach, for which the engine finds the encoder's
// quality value. It replaces the video bitrate, the two passes and the target size: choosing a
// target clears them, and one typed back afterwards is named under the control (the start would
// be refused with the same words).

import { $ } from "../elements.js";
import { sayAboutForm } from "./form-notes.js";
import { parseOptionalInt } from "../pure/values.js";

// The engine's refusals, in its words.
export const QUALITY_WITH_BITRATE_TEXT =
  "Qualità obiettivo e bitrate video non si possono usare insieme: la qualità obiettivo sceglie da sé il bitrate; togli l'una o l'altro";
export const QUALITY_WITH_TWO_PASS_TEXT =
  "Qualità obiettivo e 2 pass non si possono usare insieme: la qualità obiettivo converte in un solo passaggio; scegli 1 pass o togli la qualità obiettivo";
export const QUALITY_WITH_SIZE_TEXT =
  "Qualità obiettivo e dimensione massima non si possono usare insieme: l'una fissa la qualità, l'altra il peso del file; togli l'una o l'altra";

// The chosen target, or null for "Nessuna".
export function qualityTarget() {
  const value = Number.parseFloat($("#quality-target").value);
  return Number.isFinite(value) ? value : null;
}

// What a start would refuse, in the engine's order, or null.
export function qualityTargetConflict() {
  if (qualityTarget() === null) return null;
  if (parseOptionalInt($("#vbitrate").value) !== null) return QUALITY_WITH_BITRATE_TEXT;
  if ($("#passes").value === "2") return QUALITY_WITH_TWO_PASS_TEXT;
  if (String($("#target-size").value ?? "").trim() !== "") return QUALITY_WITH_SIZE_TEXT;
  return null;
}

export function refreshQualityTargetNote() {
  sayAboutForm("quality-target", qualityTargetConflict() ?? "");
}

// A target chosen by hand takes the place of the size, the bitrate and the second pass.
function onQualityTargetChosen() {
  if (qualityTarget() !== null) {
    const size = $("#target-size");
    if (String(size.value).trim() !== "") {
      size.value = "";
      size.dispatchEvent(new Event("input", { bubbles: true }));
    }
    const bitrate = $("#vbitrate");
    bitrate.value = "";
    bitrate.dispatchEvent(new Event("input", { bubbles: true }));
    const passes = $("#passes");
    if (passes.value !== "1") {
      passes.value = "1";
      passes.dispatchEvent(new Event("change", { bubbles: true }));
    }
  }
  refreshQualityTargetNote();
}

export function attachQualityTarget() {
  $("#quality-target").addEventListener("change", onQualityTargetChosen);
  for (const id of ["vbitrate", "passes", "target-size"]) {
    $(`#${id}`).addEventListener("input", refreshQualityTargetNote);
    $(`#${id}`).addEventListener("change", refreshQualityTargetNote);
  }
}
