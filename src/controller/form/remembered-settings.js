// The form's settings remembered from the last start of a conversion to the next start of
// the window.

import { twoPassRefusal } from "./form-rules.js";
import { applyFormSettings, readFormSettings } from "./form-settings.js";
import { appendLog, logNotice } from "../log.js";
import { invoke } from "../shell.js";
import { errorText, isPlainObject } from "../pure/values.js";

export async function restoreSettings() {
  let answer;
  try {
    answer = await invoke("settings_load", {});
  } catch (error) {
    appendLog(`[ui] settings_load fallito: ${errorText(error)}`);
    return;
  }
  logNotice(answer);
  // Nothing remembered yet (the first start): the form stays as the page draws it.
  if (isPlainObject(answer?.settings)) applyFormSettings(answer.settings);
}

// What is remembered is a state a start accepts: two passes the engine would refuse are kept
// as one.
export function settingsToRemember() {
  const settings = readFormSettings();
  return twoPassRefusal(settings) === null ? settings : { ...settings, passes: "1" };
}

// Called as a conversion starts; the start does not wait for it.
export async function rememberSettings() {
  try {
    await invoke("settings_save", { settings: settingsToRemember() });
  } catch (error) {
    appendLog(`[ui] settings_save fallito: ${errorText(error)}`);
  }
}
