// What the bundled ffmpeg offers: the information chips and the acceleration choices.

import { $ } from "../elements.js";
import { appendLog } from "../log.js";
import { invoke } from "../shell.js";
import { errorText, isPlainObject } from "../pure/values.js";

// An acceleration choice is offered when ffmpeg lists one of its encoders.
const HW_OPTION_ENCODERS = {
  nvenc: ["h264_nvenc", "hevc_nvenc"],
  qsv: ["h264_qsv", "hevc_qsv"],
  amf: ["h264_amf", "hevc_amf"],
};

const state = {
  // The encoder names of the last answer.
  encoders: [],
};

export function ffmpegEncoders() {
  return state.encoders;
}

export async function refreshFfmpegInfo() {
  let info;
  try {
    info = await invoke("ffmpeg_info", {});
  } catch (error) {
    $("#chip-ffmpeg").textContent = "FFmpeg: errore";
    $("#chip-hw").textContent = "HW: -";
    appendLog(`[ui] ffmpeg_info fallito: ${errorText(error)}`);
    return;
  }

  if (!isPlainObject(info) || !info.available) {
    $("#chip-ffmpeg").textContent = "FFmpeg: non trovato";
    $("#chip-hw").textContent = "HW: -";
    return;
  }

  const version = typeof info.version === "string" && info.version !== "" ? info.version : "OK";
  $("#chip-ffmpeg").textContent = `FFmpeg: ${version}`;
  const hwaccels = Array.isArray(info.hwaccels) ? info.hwaccels : [];
  $("#chip-hw").textContent = `HW: ${hwaccels.length ? hwaccels.join(", ") : "nessuna"}`;

  const encoders = Array.isArray(info.encoders) ? info.encoders : [];
  state.encoders = encoders;
  const select = $("#hw");
  for (const [value, names] of Object.entries(HW_OPTION_ENCODERS)) {
    const option = $(`#hw option[value="${value}"]`);
    const offered = names.some((name) => encoders.includes(name));
    option.disabled = !offered;
    if (!offered && select.value === value) select.value = "auto";
  }
}
