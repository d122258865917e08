// The form's settings as one object of texts: what is remembered between starts of the
// window and what a preset holds. Input, output and trim are never part of it.

import { applyContainerRules, refreshContainerChoices } from "./container-rules.js";
import { $ } from "../elements.js";
import { updateEstimate } from "./estimate.js";
import { syncAudioBitrate, syncPasses, twoPassRefusal } from "./form-rules.js";
import { sayHardwareFallback } from "./hardware.js";
import { onContainerChange } from "./output.js";
import { refreshQualityTargetNote } from "./quality-target.js";
import { forgetHeldValues, heldValue, targetSizeMb } from "./size-fields.js";
import { applyTrackPolicies } from "./tracks.js";
import { isPlainObject } from "../pure/values.js";

// Control id -> its kind. The ids are the keys of a settings object.
const SETTINGS_CONTROLS = {
  container: "select",
  hw: "select",
  vcodec: "select",
  acodec: "select",
  vbitrate: "text",
  abitrate: "text",
  rcmode: "select",
  passes: "select",
  fps: "select",
  "target-size": "text",
  resolution: "select",
  "quality-target": "select",
  "audio-policy": "select",
  "subtitle-policy": "select",
  speed: "select",
  loudness: "select",
  crop: "checkbox", // "auto" when ticked
};

// Kept only when not at their default, so that settings without them read as before; a
// settings object that does not name one means its default.
const OPTIONAL_CONTROLS = new Map([
  ["target-size", ""],
  ["resolution", ""],
  ["speed", "standard"],
  ["loudness", ""],
  ["crop", ""],
  ["quality-target", ""],
]);

// What a target size takes over, and gives back when it is cleared.
const SIZE_HELD_CONTROLS = ["vbitrate", "passes", "rcmode"];

// A typed bitrate longer than this is no bitrate anyone typed.
const MAX_TEXT_LENGTH = 32;

// While a target size is set, the bitrate, passes and rate control are those the user chose,
// not the ones the size shows.
export function readFormSettings() {
  const settings = {};
  for (const id of Object.keys(SETTINGS_CONTROLS)) {
    const value = heldValue(id) ?? controlValue(id);
    if (OPTIONAL_CONTROLS.get(id) === value) continue;
    settings[id] = value;
  }
  return settings;
}

// A ticked box reads as "auto" (its one setting), an empty box as no setting.
function controlValue(id) {
  const control = $(`#${id}`);
  if (SETTINGS_CONTROLS[id] === "checkbox") return control.checked ? "auto" : "";
  return control.value;
}

// Whether the select offers the value now (an acceleration ffmpeg lacks is offered no more).
function offers(select, value) {
  return [...select.options].some((option) => option.value === value && !option.disabled);
}

function heldControls(read) {
  return Object.fromEntries(SIZE_HELD_CONTROLS.map((id) => [id, read(id)]));
}

// Fills the form from a settings object. A value that is not a text, or not an option the
// select offers, leaves its control as it is. The controls' dependencies hold afterwards.
// With a target size, the bitrate, passes and rate control kept for when it is cleared are
// the settings' own when a start accepts them, else those the form had (always those the form
// had with `keepFormHeld`, as for a destination): clearing the size never leaves a state that
// cannot run.
export function applyFormSettings(settings, { keepFormHeld = false } = {}) {
  if (!isPlainObject(settings)) return;
  const containerBefore = $("#container").value;
  const formHeld = heldControls((id) => heldValue(id) ?? $(`#${id}`).value);
  // The values a target size held back belong to the settings being replaced.
  forgetHeldValues();
  for (const [id, kind] of Object.entries(SETTINGS_CONTROLS)) {
    const value = OPTIONAL_CONTROLS.has(id) && !(id in settings) ? OPTIONAL_CONTROLS.get(id) : settings[id];
    if (typeof value !== "string") continue;
    const control = $(`#${id}`);
    if (kind === "checkbox") {
      const checked = value === "auto";
      // Said as a click would, so that what it shows follows.
      if (control.checked !== checked) {
        control.checked = checked;
        control.dispatchEvent(new Event("change"));
      }
    } else if (kind === "select") {
      if (offers(control, value)) control.value = value;
    } else if (value.length <= MAX_TEXT_LENGTH) {
      control.value = value;
    }
    // The codecs offered depend on the container, which comes first.
    if (id === "container") refreshContainerChoices();
  }
  if (targetSizeMb() !== null) {
    const own = heldControls((id) => (typeof settings[id] === "string" ? $(`#${id}`).value : formHeld[id]));
    const kept = keepFormHeld || twoPassRefusal(own) !== null ? formHeld : own;
    for (const id of SIZE_HELD_CONTROLS) $(`#${id}`).value = kept[id];
  }
  syncAudioBitrate({ clear: true });
  syncPasses({ force: true });
  // A new container renames the output's extension, as choosing it by hand does.
  if ($("#container").value !== containerBefore) onContainerChange();
  // A preset's policy ticks the current file's tracks as it would a new file's.
  applyTrackPolicies();
  applyContainerRules({ announce: true });
  sayHardwareFallback();
  refreshQualityTargetNote();
  updateEstimate();
}
