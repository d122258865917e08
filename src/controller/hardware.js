// Hardware methods that cannot work on this machine: ffmpeg lacks them, or none of their
// encoders passes the one-frame test the engine runs (and caches). They are disabled and
// marked "(non disponibile)", with the reason as tooltip. The window asks once the page is
// up: the answer never holds up the first paint.

import { $ } from "./elements.js";
import { appendLog } from "./log.js";
import { invoke } from "./shell.js";
import { tell } from "./status-line.js";
import { errorText, isPlainObject } from "./values.js";

const UNAVAILABLE_MARK = " (non disponibile)";

function baseLabel(option) {
  option.dataset.label ??= option.textContent;
  return option.dataset.label;
}

// report: { nvenc: { usable, reason }, … } as hardware_methods answers.
export function applyHardwareReport(report) {
  if (!isPlainObject(report)) return;
  const select = $("#hw");
  for (const option of select.options) {
    const verdict = report[option.value];
    if (!isPlainObject(verdict) || typeof verdict.usable !== "boolean") continue;
    const label = baseLabel(option);
    if (verdict.usable) {
      option.textContent = label;
      option.title = "";
      continue;
    }
    const wasChosen = select.value === option.value;
    option.disabled = true;
    option.textContent = `${label}${UNAVAILABLE_MARK}`;
    option.title = typeof verdict.reason === "string" ? verdict.reason : "";
    if (wasChosen) {
      select.value = "auto";
      select.dispatchEvent(new Event("change", { bubbles: true }));
      tell(`${label} non disponibile su questa macchina: scelto Auto.`, "warning");
    }
  }
}

export async function loadHardwareMethods() {
  let report;
  try {
    report = await invoke("hardware_methods", {});
  } catch (error) {
    // ffmpeg_info has already told the user when ffmpeg is missing.
    appendLog(`[ui] hardware_methods fallito: ${errorText(error)}`);
    return;
  }
  applyHardwareReport(report);
}
