// Before "Avvia" asks anything, what the pre-flight would refuse from the form and the probed
// facts is said (a question answered for a start that is then refused wastes the answer); then a
// file that could not be read is asked about, as the queue does; the question about replacing
// the output comes last.

import { askConfirmation } from "../confirm-dialog.js";
import { pairRefusal } from "../form/container-rules.js";
import { twoPassRefusal } from "../form/form-rules.js";
import { targetSizeRefusal } from "../form/size-fields.js";
import { isUnreadable, UNREADABLE_TEXT } from "../input/file-summary.js";
import { probedMedia } from "../input/media.js";
import { splitPath } from "../form/output.js";
import { mayWriteOutput } from "../form/overwrite.js";
import { displayPath } from "../pure/path-text.js";
import { tell } from "../status-line.js";

// The refusal a start of this request would meet, in the engine's words, or null.
export function startRefusal(request) {
  const pair = pairRefusal("vcodec") ?? pairRefusal("acodec");
  if (pair) return pair;
  if (request.target_size_mb !== undefined) return targetSizeRefusal();
  return twoPassRefusal({ vbitrate: request.video_bitrate_kbps, passes: request.pass_count, rcmode: request.rate_control });
}

// Resolves whether the start may go on, having said why when it may not. A refusal is told only
// where a question would come (the engine tells it otherwise, in the same words).
export async function mayStart(request) {
  let refusal = null;
  const refusedBeforeAsking = () => {
    refusal = startRefusal(request);
    if (refusal) tell(`Errore avvio: ${refusal}`, "error");
    return refusal !== null;
  };
  if (isUnreadable(probedMedia())) {
    if (refusedBeforeAsking()) return false;
    const startIt = await askConfirmation({
      title: "File non leggibile",
      text: `${UNREADABLE_TEXT}. Convertirlo comunque?`,
      confirmLabel: "Avvia",
    });
    if (!startIt) {
      tell(`Conversione non avviata: ${splitPath(request.input_path).base}`, "info");
      return false;
    }
  }
  // An existing file is replaced only when the user says so.
  if (!(await mayWriteOutput(request.output_path, { beforeAsking: () => !refusedBeforeAsking() }))) {
    if (refusal === null) tell(`Conversione non avviata: ${displayPath(request.output_path)} resta com'è.`, "info");
    return false;
  }
  return true;
}
