// Page controller of Mavrix Video Converter: the entry module the page loads.
// The pieces live in controller/, one concern each; they reach the native side only
// through window.shell. Everything runs on the page's single script thread.

import { start } from "./controller/startup.js";

export { $ } from "./controller/elements.js";
export {
  formatBytes,
  formatDurationSeconds,
  parseOptionalFloat,
  parseOptionalInt,
  parseOptionalString,
} from "./controller/pure/values.js";
export { appendLog } from "./controller/log.js";
export { setProgress, setRunning, setUiStatus } from "./controller/run/run-display.js";
export { splitPath, stripExtension, suggestedOutputPath } from "./controller/form/output.js";
export { handleDroppedPaths } from "./controller/input/input.js";
export { estimateOutputBytes, updateEstimate } from "./controller/form/estimate.js";
export { setTrimDisabled, setTrimValues, updateTrimUi } from "./controller/trim/trim-editor.js";
export {
  requestTrimSnapshot,
  scheduleTrimSnapshot,
  seekPreview,
  setPreviewSource,
} from "./controller/trim/preview.js";

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", start, { once: true });
} else {
  start();
}
