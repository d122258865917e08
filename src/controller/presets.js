// Named presets of the form's settings: the "Preset" select above the selects, "Salva
// preset…" with its dialog, and "Elimina". The native side keeps them; every answer is the
// list as it is now, with the ready-made presets for destinations, which come first and can
// be copied under another name but not deleted or replaced.

import { $ } from "./elements.js";
import { applyFormSettings, readFormSettings } from "./form-settings.js";
import { appendLog, logNotice } from "./log.js";
import { invoke } from "./shell.js";
import { errorText, isPlainObject } from "./values.js";

// A destination's option value: its name behind a prefix, apart from the user's names.
const DESTINATION_PREFIX = "destinazione:";

const state = {
  // [{ name, settings }] in the order the native side keeps them.
  presets: [],
  // The ready-made ones, listed first.
  destinations: [],
};

function destinationNamed(name) {
  return state.destinations.find((preset) => preset.name === name) ?? null;
}

// The preset an option value stands for.
function presetNamed(value) {
  if (value.startsWith(DESTINATION_PREFIX)) return destinationNamed(value.slice(DESTINATION_PREFIX.length));
  return state.presets.find((preset) => preset.name === value) ?? null;
}

function isDestinationChosen() {
  return $("#preset-select").value.startsWith(DESTINATION_PREFIX);
}

function syncDeleteButton() {
  $("#btn-preset-delete").disabled = $("#preset-select").value === "" || isDestinationChosen();
}

function optionFor(value, name) {
  const option = document.createElement("option");
  option.value = value;
  option.textContent = name;
  return option;
}

function group(label, options) {
  const optgroup = document.createElement("optgroup");
  optgroup.label = label;
  optgroup.append(...options);
  return optgroup;
}

// Shows the list; `selected` names the option to show as chosen ("" for none).
function renderPresets(selected) {
  const select = $("#preset-select");
  const placeholder = select.options[0];
  const own = state.presets.map((preset) => optionFor(preset.name, preset.name));
  if (state.destinations.length === 0) {
    select.replaceChildren(placeholder, ...own);
  } else {
    const ready = state.destinations.map((preset) => optionFor(DESTINATION_PREFIX + preset.name, preset.name));
    const groups = [group("Destinazioni", ready)];
    if (own.length > 0) groups.push(group("I miei preset", own));
    select.replaceChildren(placeholder, ...groups);
  }
  select.value = presetNamed(selected) ? selected : "";
  syncDeleteButton();
}

function namedEntries(list) {
  return (Array.isArray(list) ? list : []).filter((p) => isPlainObject(p) && typeof p.name === "string" && p.name !== "");
}

// Takes an answer of preset_list, preset_save or preset_delete.
function acceptPresets(answer, selected) {
  logNotice(answer);
  state.presets = namedEntries(answer?.presets);
  state.destinations = namedEntries(answer?.destinations);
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
  if (!name || isDestinationChosen()) return;
  await presetCommand("preset_delete", { name }, "", "Errore preset");
}

// The dialog's name field: "Salva" needs a name; an existing name is replaced, and the
// dialog says so; a destination's name is not the user's to take.
function syncPresetName() {
  const name = $("#preset-name").value.trim();
  const taken = destinationNamed(name) !== null;
  $("#btn-preset-confirm").disabled = name === "" || taken;
  $("#preset-replace-hint").hidden = taken || !presetNamed(name);
  $("#preset-builtin-hint").hidden = !taken;
}

async function savePreset(event) {
  event.preventDefault();
  const name = $("#preset-name").value.trim();
  if (!name || destinationNamed(name)) return;
  await presetCommand("preset_save", { name, settings: readFormSettings() }, name, "Errore preset");
}

export function attachPresetHandlers() {
  $("#preset-select").addEventListener("change", onPresetChosen);
  $("#btn-preset-delete").addEventListener("click", deleteChosenPreset);
  $("#preset-name").addEventListener("input", syncPresetName);
  $("#preset-form").addEventListener("submit", savePreset);
  // Bootstrap opens the dialog; it starts from the chosen preset's name, so saving again
  // replaces it; a destination's copy starts from a name of its own.
  const modal = $("#preset-modal");
  modal.addEventListener("show.bs.modal", () => {
    const chosen = $("#preset-select").value;
    $("#preset-name").value = chosen.startsWith(DESTINATION_PREFIX)
      ? `${chosen.slice(DESTINATION_PREFIX.length)} (copia)`
      : chosen;
    syncPresetName();
  });
  modal.addEventListener("shown.bs.modal", () => $("#preset-name").focus());
  syncDeleteButton();
  syncPresetName();
}
