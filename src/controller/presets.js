// Named presets of the form's settings: the "Preset" select above the selects, "Salva
// preset…" with its dialog, and "Elimina". The native side keeps them; every answer is the
// list as it is now.

import { $ } from "./elements.js";
import { applyFormSettings, readFormSettings } from "./form-settings.js";
import { appendLog, logNotice } from "./log.js";
import { invoke } from "./shell.js";
import { errorText, isPlainObject } from "./values.js";

const state = {
  // [{ name, settings }] in the order the native side keeps them.
  presets: [],
};

function presetNamed(name) {
  return state.presets.find((preset) => preset.name === name) ?? null;
}

function syncDeleteButton() {
  $("#btn-preset-delete").disabled = $("#preset-select").value === "";
}

// Shows the list; `selected` names the preset to show as chosen ("" for none).
function renderPresets(selected) {
  const select = $("#preset-select");
  const placeholder = select.options[0];
  const options = state.presets.map((preset) => {
    const option = document.createElement("option");
    option.value = preset.name;
    option.textContent = preset.name;
    return option;
  });
  select.replaceChildren(placeholder, ...options);
  select.value = presetNamed(selected) ? selected : "";
  syncDeleteButton();
}

// Takes an answer of preset_list, preset_save or preset_delete.
function acceptPresets(answer, selected) {
  logNotice(answer);
  const list = Array.isArray(answer?.presets) ? answer.presets : [];
  state.presets = list.filter((p) => isPlainObject(p) && typeof p.name === "string" && p.name !== "");
  renderPresets(selected);
}

async function presetCommand(command, args, selected, failurePrefix) {
  let answer;
  try {
    answer = await invoke(command, args);
  } catch (error) {
    appendLog(`[ui] ${failurePrefix}: ${errorText(error)}`);
    return false;
  }
  acceptPresets(answer, selected);
  return true;
}

export function loadPresets() {
  return presetCommand("preset_list", {}, "", "preset_list fallito");
}

function onPresetChosen() {
  syncDeleteButton();
  const preset = presetNamed($("#preset-select").value);
  if (preset) applyFormSettings(preset.settings);
}

async function deleteChosenPreset() {
  const name = $("#preset-select").value;
  if (!name) return;
  await presetCommand("preset_delete", { name }, "", "Errore preset");
}

// The dialog's name field: "Salva" needs a name; an existing name is replaced, and the
// dialog says so.
function syncPresetName() {
  const name = $("#preset-name").value.trim();
  $("#btn-preset-confirm").disabled = name === "";
  $("#preset-replace-hint").hidden = !presetNamed(name);
}

async function savePreset(event) {
  event.preventDefault();
  const name = $("#preset-name").value.trim();
  if (!name) return;
  await presetCommand("preset_save", { name, settings: readFormSettings() }, name, "Errore preset");
}

export function attachPresetHandlers() {
  $("#preset-select").addEventListener("change", onPresetChosen);
  $("#btn-preset-delete").addEventListener("click", deleteChosenPreset);
  $("#preset-name").addEventListener("input", syncPresetName);
  $("#preset-form").addEventListener("submit", savePreset);
  // Bootstrap opens the dialog; it starts from the chosen preset's name, so saving again
  // replaces it.
  const modal = $("#preset-modal");
  modal.addEventListener("show.bs.modal", () => {
    $("#preset-name").value = $("#preset-select").value;
    syncPresetName();
  });
  modal.addEventListener("shown.bs.modal", () => $("#preset-name").focus());
  syncDeleteButton();
  syncPresetName();
}
