// Hardware methods that cannot work on this machine: none of their encoders passes the
// one-frame test the engine runs (and caches). The choices stay as ffmpeg's encoder list
// offers them (capabilities.js); the test's verdict is told beside them: as the option's
// tooltip, and on the status line when the chosen method will fall back to the software
// encoder, as the job's log says at its start. The window asks once the page is up: the
// answer never holds up the first paint.

import { ffmpegEncoders } from "./capabilities.js";
import { $ } from "../elements.js";
import { appendLog } from "../log.js";
import { invoke } from "../shell.js";
import { clearStatus, statusMessage, tell } from "../status-line.js";
import { errorText, isPlainObject } from "../pure/values.js";

// The software encoders the engine falls back to, per codec, in its order of preference.
const SOFTWARE_ENCODERS = {
  h264: ["libx264"],
  hevc: ["libx265"],
  vp9: ["libvpx-vp9"],
  av1: ["libaom-av1", "libsvtav1"],
};

const state = {
  // method -> { usable, reason } as hardware_methods answered, or null before.
  report: null,
  // The fallback last said on the status line, or null.
  said: null,
};

function softwareEncoder(vcodec) {
  const candidates = SOFTWARE_ENCODERS[vcodec] ?? [];
  const listed = ffmpegEncoders();
  return candidates.find((name) => listed.includes(name)) ?? candidates[0] ?? null;
}

// "NVIDIA (NVENC) non funziona su questo computer: verrà usato libx264" for a chosen method
// whose test failed, else null.
export function fallbackText() {
  const option = $("#hw").selectedOptions[0];
  const verdict = state.report?.[option?.value];
  if (!option || !isPlainObject(verdict) || verdict.usable !== false) return null;
  const encoder = softwareEncoder($("#vcodec").value);
  const head = `${option.textContent} non funziona su questo computer`;
  return encoder === null ? head : `${head}: verrà usato ${encoder}`;
}

// Says the fallback of the chosen method, or takes back what was said once it no longer holds.
export function sayHardwareFallback() {
  const text = fallbackText();
  if (text !== null) {
    if (statusMessage()?.text !== text) tell(text, "warning");
  } else if (state.said !== null && statusMessage()?.text === state.said) {
    clearStatus();
  }
  state.said = text;
}

// report: { nvenc: { usable, reason }, … } as hardware_methods answers.
export function applyHardwareReport(report) {
  if (!isPlainObject(report)) return;
  state.report = report;
  for (const option of $("#hw").options) {
    const verdict = report[option.value];
    if (!isPlainObject(verdict) || typeof verdict.usable !== "boolean") continue;
    option.title = !verdict.usable && typeof verdict.reason === "string" ? verdict.reason : "";
  }
  sayHardwareFallback();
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
