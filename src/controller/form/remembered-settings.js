// The form's settings remembered from the last start of a conversion to the next start of
// the window.

import { twoPassRefusal } from "./form-rules.js";
import { applyFormSettings, readFormSettings } from "./form-settings.js";
import { appendLog, logNotice } from "../log.js";
import { startupPresetApplied, takeStartupChoice } from "./startup-choice.js";
import { invoke } from "../shell.js";
import { errorText, isPlainObject } from "../pure/values.js";

// The form starts as the page draws it; the remembered settings, or a preset, only when the
// user asked for them (startup-choice.js).
export async function restoreSettings() {
  let answer;
  try {
    answer = await invoke("settings_load", {});
  } catch (error) {
    appendLog(`[ui] settings_load fallito: ${errorText(error)}`);
    return;
  }
  logNotice(answer);
  const choice = takeStartupChoice(answer?.startup);
  // Nothing remembered yet (the first start): the form stays as the page draws it.
  if (choice.mode === "last" && isPlainObject(answer?.settings)) applyFormSettings(answer.settings);
  if (choice.mode === "preset") await applyStartupPreset(choice.preset);
}

// A preset that is gone leaves the form as the page draws it.
async function applyStartupPreset(name) {
  let answer;
  try {
    answer = await invoke("preset_list", {});
  } catch (error) {
    appendLog(`[ui] preset_list fallito: ${errorText(error)}`);
    return;
  }
  const presets = Array.isArray(answer?.presets) ? answer.presets : [];
  const preset = presets.find((p) => isPlainObject(p) && p.name === name && isPlainObject(p.settings));
  if (!preset) return;
  applyFormSettings(preset.settings);
  startupPresetApplied(name);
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
