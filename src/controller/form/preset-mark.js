// The preset control says when the form no longer matches the chosen preset: its option
// then reads "Film (modificato)", and a destination's the same way. Only the controls the preset names count, compared with
// what choosing (or saving) the preset put in the form: a value the form could not take (an
// acceleration this machine lacks, two passes with CBR) does not mark it by itself.

import { $ } from "../elements.js";
import { readFormSettings } from "./form-settings.js";
import { isPlainObject } from "../pure/values.js";

export const MODIFIED_MARK = " (modificato)";

// select id -> { name, values } of the preset or destination as it went into the form, or null.
const state = {
  applied: { "preset-select": null, "destination-select": null },
};

// The settings the preset names, as the form holds them now.
function namedValues(settings, form) {
  const values = {};
  for (const key of Object.keys(form)) {
    if (isPlainObject(settings) && typeof settings[key] === "string") values[key] = form[key];
  }
  return values;
}

export function differsFrom(values, form) {
  return Object.entries(values).some(([key, value]) => form[key] !== value);
}

// The preset (or, with selectId "destination-select", the destination) has just gone into the
// form (chosen, or saved from it).
export function presetApplied(preset, selectId = "preset-select") {
  state.applied[selectId] = preset ? { name: preset.name, values: namedValues(preset.settings, readFormSettings()) } : null;
}

function syncMark(selectId, form) {
  const select = $(`#${selectId}`);
  const chosen = state.applied[selectId];
  const applied = chosen !== null && chosen.name === select.value ? chosen : null;
  const modified = applied !== null && differsFrom(applied.values, form);
  for (const option of select.options) {
    if (option.value === "") continue;
    option.textContent = option.value + (modified && option.value === applied.name ? MODIFIED_MARK : "");
  }
  select.dataset.modified = modified ? "true" : "false";
}

export function syncPresetMark() {
  const form = readFormSettings();
  for (const selectId of Object.keys(state.applied)) syncMark(selectId, form);
}
