// The preset control says when the form no longer matches the chosen preset: its option
// then reads "Film (modificato)". Only the controls the preset names count, compared with
// what choosing (or saving) the preset put in the form: a value the form could not take (an
// acceleration this machine lacks, two passes with CBR) does not mark it by itself.

import { $ } from "../elements.js";
import { readFormSettings } from "./form-settings.js";
import { isPlainObject } from "../pure/values.js";

export const MODIFIED_MARK = " (modificato)";

const state = {
  // { name, values } of the preset as it went into the form, or null.
  applied: null,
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

// The preset has just gone into the form (chosen, or saved from it).
export function presetApplied(preset) {
  state.applied = preset ? { name: preset.name, values: namedValues(preset.settings, readFormSettings()) } : null;
}

export function syncPresetMark() {
  const select = $("#preset-select");
  const applied = state.applied !== null && state.applied.name === select.value ? state.applied : null;
  const modified = applied !== null && differsFrom(applied.values, readFormSettings());
  for (const option of select.options) {
    if (option.value === "") continue;
    option.textContent = option.value + (modified && option.value === applied.name ? MODIFIED_MARK : "");
  }
  select.dataset.modified = modified ? "true" : "false";
}
