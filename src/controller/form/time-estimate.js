// The time the conversion will take, said under the form before "Avvia": asked of the engine
// (estimate_time, a short timed trial of the job's own encoding) for the request "Avvia" would
// send, a moment after the form stops changing. Only the latest form's answer is shown.

import { $ } from "../elements.js";
import { mediaDuration, probeState } from "../input/media.js";
import { buildConvertRequest } from "../run/conversion.js";
import { invoke } from "../shell.js";
import { estimateLineText } from "../pure/time-left.js";

// The form settles for this long before the engine is asked: a typed bitrate or a dragged
// trim handle asks once, not at every step.
const SETTLE_MS = 400;

const state = {
  timer: null,
  // Questions started so far; an answer to any but the latest is dropped.
  asked: 0,
  // The form the line is for (or being asked for): the request without its output name.
  key: null,
};

function show(text) {
  const line = $("#est-time");
  line.hidden = text === null;
  line.textContent = text ?? "";
}

// Called whenever the form or the input may have changed.
export function scheduleTimeEstimate() {
  const request = buildConvertRequest();
  // Without a duration there is nothing to reckon from.
  if (!request.input_path || probeState() !== "done" || mediaDuration() === null) {
    clearTimeout(state.timer);
    state.asked += 1;
    state.key = null;
    show(null);
    return;
  }
  const key = JSON.stringify({ ...request, output_path: "" });
  if (key === state.key) return;
  clearTimeout(state.timer);
  state.key = key;
  state.asked += 1;
  const ticket = state.asked;
  show("Tempo stimato: calcolo…");
  state.timer = setTimeout(() => ask(request, ticket), SETTLE_MS);
}

async function ask(request, ticket) {
  let answer = null;
  try {
    answer = await invoke("estimate_time", { request });
  } catch {
    // A refused request: the form's own rules and "Avvia" say why; the line says nothing.
    answer = null;
  }
  if (ticket !== state.asked) return;
  show(estimateLineText(answer));
}
