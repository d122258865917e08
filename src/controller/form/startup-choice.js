// How the form starts: as the page draws it, unless the user asked for the settings of the
// last start ("Riprendi le ultime impostazioni all'avvio") or for a preset ("Usa all'avvio" on
// it). One choice at a time: marking a preset turns the switch off, and the other way round.
// The native side keeps the choice (settings_load answers it, startup_save keeps it).

import { $ } from "../elements.js";
import { appendLog } from "../log.js";
import { invoke } from "../shell.js";
import { errorText, isPlainObject } from "../pure/values.js";

const INITIAL = Object.freeze({ mode: "initial" });

const state = {
  choice: INITIAL,
  // The preset that filled the form at this start, shown as chosen once the list comes.
  appliedAtStart: "",
};

// Anything but a known choice starts the form as the page draws it.
export function readStartupChoice(choice) {
  if (isPlainObject(choice) && choice.mode === "last") return { mode: "last" };
  if (isPlainObject(choice) && choice.mode === "preset" && typeof choice.preset === "string" && choice.preset !== "") {
    return { mode: "preset", preset: choice.preset };
  }
  return INITIAL;
}

export function takeStartupChoice(choice) {
  state.choice = readStartupChoice(choice);
  syncStartupControls();
  return state.choice;
}

export function startupPresetApplied(name) {
  state.appliedAtStart = name;
}

// The preset to show as chosen in the first list ("" for none).
export function presetShownAtStart() {
  return state.appliedAtStart;
}

// The switch and the mark follow the choice and the preset shown.
export function syncStartupControls() {
  $("#startup-resume").checked = state.choice.mode === "last";
  const shown = $("#preset-select").value;
  const mark = $("#preset-startup");
  mark.disabled = shown === "";
  mark.checked = shown !== "" && state.choice.mode === "preset" && state.choice.preset === shown;
}

async function choose(choice) {
  state.choice = choice;
  syncStartupControls();
  try {
    await invoke("startup_save", { startup: choice });
  } catch (error) {
    appendLog(`[ui] startup_save fallito: ${errorText(error)}`);
  }
}

// A deleted preset starts the form no more (nor one saved later under its name).
export async function forgetStartupPreset(name) {
  if (state.choice.mode === "preset" && state.choice.preset === name) await choose(INITIAL);
}

export function attachStartupChoice() {
  $("#startup-resume").addEventListener("change", (event) => choose(event.target.checked ? { mode: "last" } : INITIAL));
  $("#preset-startup").addEventListener("change", (event) => {
    const name = $("#preset-select").value;
    if (name === "") return;
    choose(event.target.checked ? { mode: "preset", preset: name } : INITIAL);
  });
  syncStartupControls();
}
