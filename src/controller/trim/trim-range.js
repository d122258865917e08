// The two trim values as stored in the range inputs, and whether they count for the
// estimate and the request.

import { $ } from "../elements.js";
import { mediaDuration, probeState } from "../input/media.js";
import { parseOptionalFloat } from "../pure/values.js";

// The duration and the stored values: no start counts as 0; no end, or an end of 0 or
// less, counts as the duration. (Lenient lookups: the editor skips missing pieces.)
export function getCurrentTrimValues() {
  const duration = mediaDuration();
  const start = parseOptionalFloat(document.getElementById("trim-start")?.value) ?? 0;
  const storedEnd = parseOptionalFloat(document.getElementById("trim-end")?.value);
  const end = storedEnd === null || storedEnd <= 0 ? duration : storedEnd;
  return { duration, start, end };
}

// The range counts only as the user sees it: the box ticked and the editor enabled on
// the current input's known duration. While a new input is still being probed, the
// range shown belongs to the previous file.
export function trimActive() {
  const enable = $("#trim-enable");
  return enable.checked && !enable.disabled && mediaDuration() !== null && probeState() !== "loading";
}

// The two values for the conversion request, or nulls while the range does not count.
export function requestedTrim() {
  if (!trimActive()) return { start: null, end: null };
  return {
    start: parseOptionalFloat($("#trim-start").value),
    end: parseOptionalFloat($("#trim-end").value),
  };
}
