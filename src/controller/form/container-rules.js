// What the container cannot take, said beside the choices: every video and audio option stays
// offered, each one the chosen container refuses carries the engine's own refusal text as its
// tooltip, and a chosen pair the container cannot take is said at once on the status line with
// the choices that would work (the start is refused by the engine before encoding). The
// rules come from the engine's container tables (container_rules); "Copia" depends on the
// input's audio (source_audio). The user's choice is never changed here.

import { $ } from "../elements.js";
import { invoke } from "../shell.js";
import { clearStatus, statusMessage, tell } from "../status-line.js";
import { errorText, isPlainObject } from "../pure/values.js";

const state = {
  // { video: [{ value, refused }], audio: [...], copy: [{ codec, refused }] }, or null while
  // the engine has not said (every choice stays offered then; the engine still refuses).
  rules: null,
  // The input's first audio stream: { audio: "present" | "none" | "unknown", codec }, or null.
  sourceAudio: null,
  sourceToken: 0,
  // The refusal last said on the status line, or null.
  said: null,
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

// Gives every option of both selects the container's refusal as its tooltip; every option
// stays offered and the selection is not moved. Yields the controls whose selected option the
// container refuses.
export function refreshContainerChoices() {
  const container = $("#container").value;
  const stuck = [];
  for (const id of ["vcodec", "acodec"]) {
    const select = $(`#${id}`);
    for (const option of select.options) option.title = refusalFor(id, option.value, container) ?? "";
    if (refusalFor(id, select.value, container) !== null) stuck.push(id);
  }
  return stuck;
}

// "VP9", "VP9 o AV1", "Opus, AAC o MP3".
function alternativesText(labels) {
  if (labels.length <= 1) return labels.join("");
  return `${labels.slice(0, -1).join(", ")} o ${labels.at(-1)}`;
}

// The refusal of the chosen pair with the choices that would work ("Il contenitore WEBM non
// supporta il video H.264: scegli VP9 o AV1"), or null when the container takes it.
export function pairRefusal(id) {
  const container = $("#container").value;
  const select = $(`#${id}`);
  const reason = refusalFor(id, select.value, container);
  if (reason === null) return null;
  const working = [...select.options].filter((option) => refusalFor(id, option.value, container) === null);
  // A refusal that already says what to choose ("scegli un audio da ricodificare") is left whole.
  const labels = working.filter((option) => !(id === "acodec" && option.value === "copy")).map((o) => o.textContent);
  if (reason.includes(": scegli ") || labels.length === 0) return reason;
  return `${reason}: scegli ${alternativesText(labels)}`;
}

// Marks the options and, with `announce`, says on the status line (and in the log) which
// chosen pair the container cannot take; the start would be refused. Nothing is changed in
// the user's choice. A refusal said earlier goes once the pair works.
export function applyContainerRules({ announce }) {
  const said = refreshContainerChoices()
    .map(pairRefusal)
    .filter((text) => text !== null)
    .join(". ");
  if (!announce) return said !== "";
  if (said !== "") {
    if (statusMessage()?.text !== said) tell(said, "warning");
    state.said = said;
  } else if (state.said !== null) {
    if (statusMessage()?.text === state.said) clearStatus();
    state.said = null;
  }
  return said !== "";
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
