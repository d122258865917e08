// Named presets of the form's settings: the "Preset" select above the selects, "Salva
// preset…" with its dialog, and "Elimina". The native side keeps them; every answer is the
// list as it is now, with the ready-made presets for destinations, offered by the
// "Destinazione" select above the user's own: they fill the form the same way, can be saved
// as a copy under another name, and are never deleted or replaced.

import { askConfirmation } from "../confirm-dialog.js";
import { $ } from "../elements.js";
import { applyFormSettings, readFormSettings } from "./form-settings.js";
import { logNotice } from "../log.js";
import { presetApplied, syncPresetMark } from "./preset-mark.js";
import { invoke } from "../shell.js";
import { showStatus, tell } from "../status-line.js";
import { attachStartupChoice, forgetStartupPreset, presetShownAtStart, syncStartupControls } from "./startup-choice.js";
import { errorText, isPlainObject } from "../pure/values.js";

const state = {
  // [{ name, settings }] in the order the native side keeps them.
  presets: [],
  // The ready-made ones.
  destinations: [],
  // The form as it was before the destinations on show: { settings, keys } of what they set.
  beforeDestination: null,
};

function presetNamed(name) {
  return state.presets.find((preset) => preset.name === name) ?? null;
}

function destinationNamed(name) {
  return state.destinations.find((preset) => preset.name === name) ?? null;
}

function syncDeleteButton() {
  $("#btn-preset-delete").disabled = $("#preset-select").value === "";
}

// Fills a select with one option per named preset, after its placeholder.
function listNames(select, presets) {
  const options = presets.map((preset) => {
    const option = document.createElement("option");
    option.value = preset.name;
    option.textContent = preset.name;
    return option;
  });
  select.replaceChildren(select.options[0], ...options);
}

// Shows the list; `selected` names the preset to show as chosen ("" for none).
function renderPresets(selected) {
  const select = $("#preset-select");
  listNames(select, state.presets);
  select.value = presetNamed(selected) ? selected : "";
  syncDeleteButton();
  // A preset just saved is the form as it is.
  if (select.value !== "") presetApplied(presetNamed(select.value));
  syncPresetMark();
  syncStartupControls();
}

// Shows the destinations, keeping the one chosen; the row is hidden when there are none.
function renderDestinations() {
  const select = $("#destination-select");
  const chosen = select.value;
  listNames(select, state.destinations);
  select.value = destinationNamed(chosen) ? chosen : "";
  $("#destination-row").hidden = state.destinations.length === 0;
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
  renderDestinations();
}

async function presetCommand(command, args, selected, failurePrefix) {
  let answer;
  try {
    answer = await invoke(command, args);
  } catch (error) {
    tell(`${failurePrefix}: ${errorText(error)}`, "error");
    return false;
  }
  acceptPresets(answer, selected);
  return true;
}

// The preset that filled the form at this start shows as chosen.
export function loadPresets() {
  return presetCommand("preset_list", {}, presetShownAtStart(), "preset_list fallito");
}

// One choice at a time: a user's preset or a destination.
function onPresetChosen() {
  syncDeleteButton();
  const preset = presetNamed($("#preset-select").value);
  if (preset) {
    $("#destination-select").value = "";
    state.beforeDestination = null;
    applyFormSettings(preset.settings);
  }
  presetApplied(preset);
  syncPresetMark();
  syncStartupControls();
}

// "Nessuna destinazione": the fields the destinations set go back to what they were.
function leaveDestination() {
  const before = state.beforeDestination;
  state.beforeDestination = null;
  if (!before) return;
  const restored = {};
  // A size or resolution the form had not is left out, which clears it.
  for (const key of before.keys) if (key in before.settings) restored[key] = before.settings[key];
  applyFormSettings(restored);
}

function onDestinationChosen() {
  const destination = destinationNamed($("#destination-select").value);
  if (!destination) {
    leaveDestination();
    syncPresetMark();
    return;
  }
  $("#preset-select").value = "";
  syncDeleteButton();
  syncStartupControls();
  state.beforeDestination ??= { settings: readFormSettings(), keys: new Set() };
  for (const key of Object.keys(destination.settings)) state.beforeDestination.keys.add(key);
  // Settings leave out an empty size, resolution or loudness: applying them clears them.
  for (const key of ["target-size", "resolution", "loudness"]) state.beforeDestination.keys.add(key);
  // What the size gives back when cleared is what the user had, not the destination's.
  applyFormSettings(destination.settings, { keepFormHeld: true });
  presetApplied(null);
  presetApplied(destination, "destination-select");
  syncPresetMark();
}

// "Elimina" asks first: a deleted preset cannot be had back.
async function deleteChosenPreset() {
  const name = $("#preset-select").value;
  if (!name) return;
  const confirmed = await askConfirmation({
    title: "Elimina preset",
    text: `Eliminare il preset ${name}?`,
    confirmLabel: "Elimina",
  });
  if (!confirmed) return;
  if (await presetCommand("preset_delete", { name }, "", "Errore preset")) {
    showStatus(`Preset ${name} eliminato.`, "info");
    await forgetStartupPreset(name);
  }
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
  // The copy of a destination is the user's preset from now on.
  if (await presetCommand("preset_save", { name, settings: readFormSettings() }, name, "Errore preset")) {
    $("#destination-select").value = "";
    state.beforeDestination = null;
    showStatus(`Preset ${name} salvato.`, "success");
  }
}

// A destination's copy is named without the label that tells its settings ("Condivisione leggera
// (MP4, 720p, 25 MB)" -> "Condivisione leggera (copia)"): the copy's may differ.
function copyName(destination) {
  const base = destination.replace(/\s*\([^()]*\)$/, "");
  return `${base || destination} (copia)`;
}

export function attachPresetHandlers() {
  $("#preset-select").addEventListener("change", onPresetChosen);
  $("#destination-select").addEventListener("change", onDestinationChosen);
  // Any change of the form (by hand, or moved by a rule) may part it from the preset.
  for (const type of ["input", "change"]) {
    $("#convert-form").addEventListener(type, (event) => {
      if (event.target.id !== "preset-select") syncPresetMark();
    });
  }
  $("#btn-preset-delete").addEventListener("click", deleteChosenPreset);
  attachStartupChoice();
  $("#preset-name").addEventListener("input", syncPresetName);
  $("#preset-form").addEventListener("submit", savePreset);
  // Bootstrap opens the dialog; it starts from the chosen preset's name, so saving again
  // replaces it; a destination's copy starts from a name of its own.
  const modal = $("#preset-modal");
  modal.addEventListener("show.bs.modal", () => {
    const destination = $("#destination-select").value;
    $("#preset-name").value = destination ? copyName(destination) : $("#preset-select").value;
    syncPresetName();
  });
  modal.addEventListener("shown.bs.modal", () => $("#preset-name").focus());
  syncDeleteButton();
  syncPresetName();
}
