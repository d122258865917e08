// No choice the container cannot take: the video and audio options the chosen container
// refuses are shown disabled, with the engine's own refusal text as their tooltip. The
// rules come from the engine's container tables (container_rules); "Copia" depends on the
// input's audio (source_audio). When a new container makes the current choice impossible,
// the form moves to the first choice that works and the status line says what changed.

import { $ } from "./elements.js";
import { invoke } from "./shell.js";
import { tell } from "./status-line.js";
import { errorText, isPlainObject } from "./values.js";

const state = {
  // { video: [{ value, refused }], audio: [...], copy: [{ codec, refused }] }, or null while
  // the engine has not said (every choice stays offered then; the engine still refuses).
  rules: null,
  // The input's first audio stream: { audio: "present" | "none" | "unknown", codec }, or null.
  sourceAudio: null,
  sourceToken: 0,
};

function refusal(rows, key, name, container) {
  const row = rows?.find((entry) => isPlainObject(entry) && entry[key] === name);
  const text = isPlainObject(row?.refused) ? row.refused[container] : undefined;
  return typeof text === "string" && text !== "" ? text : null;
}

// Why the container cannot take the choice ("Il contenitore WEBM non supporta il video
// H.264"), or null when it can, or when nobody knows.
export function refusalFor(control, value, container) {
  const rules = state.rules;
  if (rules === null) return null;
  if (control === "vcodec") return refusal(rules.video, "value", value, container);
  if (control !== "acodec") return null;
  if (value !== "copy") return refusal(rules.audio, "value", value, container);
  const source = state.sourceAudio;
  if (source?.audio !== "present" || typeof source.codec !== "string") return null;
  return refusal(rules.copy, "codec", source.codec, container);
}

// Marks every option of both selects as the current container allows; the selection is not
// moved. Yields the controls whose selected option is now refused.
export function refreshContainerChoices() {
  const container = $("#container").value;
  const stuck = [];
  for (const id of ["vcodec", "acodec"]) {
    const select = $(`#${id}`);
    for (const option of select.options) {
      const reason = refusalFor(id, option.value, container);
      option.disabled = reason !== null;
      option.title = reason ?? "";
    }
    if (select.selectedOptions[0]?.disabled) stuck.push(id);
  }
  return stuck;
}

// Marks the options and moves a refused selection to the first working choice; with
// `announce`, the status line and the log say what changed.
export function applyContainerRules({ announce }) {
  const container = $("#container").value;
  const changes = [];
  for (const id of refreshContainerChoices()) {
    const select = $(`#${id}`);
    const reason = refusalFor(id, select.value, container);
    const first = [...select.options].find((option) => !option.disabled);
    if (!first) continue;
    select.value = first.value;
    changes.push(`${reason}: scelto ${first.textContent}.`);
    // As if chosen by hand: the audio bitrate field, the estimate and the preset mark follow.
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }
  if (changes.length === 0) return false;
  if (announce) tell(changes.join(" "), "info");
  return true;
}

export async function loadContainerRules() {
  let answer;
  try {
    answer = await invoke("container_rules", {});
  } catch (error) {
    tell(`container_rules fallito: ${errorText(error)}`, "warning");
    return;
  }
  if (!isPlainObject(answer)) return;
  state.rules = {
    video: Array.isArray(answer.video) ? answer.video : [],
    audio: Array.isArray(answer.audio) ? answer.audio : [],
    copy: Array.isArray(answer.copy) ? answer.copy : [],
  };
  applyContainerRules({ announce: true });
}

// A new input: its audio decides whether "Copia" fits the container. Until the answer comes
// (and when it fails) the input's audio counts as unknown.
export async function learnSourceAudio(path) {
  state.sourceToken += 1;
  const token = state.sourceToken;
  state.sourceAudio = null;
  refreshContainerChoices();
  let answer = null;
  try {
    answer = await invoke("source_audio", { inputPath: path });
  } catch {
    // The probe of the same file has already told the user what went wrong.
  }
  if (token !== state.sourceToken) return;
  state.sourceAudio = isPlainObject(answer) ? answer : null;
  applyContainerRules({ announce: true });
}

export function onContainerRulesChange() {
  applyContainerRules({ announce: true });
}
