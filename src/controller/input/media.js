// What the page knows about the current input: the accepted probe record and the state
// of probing. The probe token orders overlapping probes: only the latest may change this.

import { isPositiveFinite } from "../pure/values.js";

const state = {
  // The last accepted probe record (at least duration_seconds), or null.
  probedMedia: null,
  // "idle", "loading", "done" or "error".
  probeState: "idle",
  // Probes started so far; identifies the latest.
  probeToken: 0,
  // Inputs accepted so far: tells the trim editor that a new file arrived.
  mediaSerial: 0,
};

export function probedMedia() {
  return state.probedMedia;
}

export function probeState() {
  return state.probeState;
}

// The duration of reference, or null when none is known.
export function mediaDuration() {
  const duration = state.probedMedia?.duration_seconds;
  return isPositiveFinite(duration) ? duration : null;
}

// Starts a probe; the token it returns tells later whether it is still the latest.
export function beginProbe() {
  state.probeToken += 1;
  state.probeState = "loading";
  return state.probeToken;
}

export function isLatestProbe(token) {
  return token === state.probeToken;
}

export function setProbeState(value) {
  state.probeState = value;
}

export function mediaSerial() {
  return state.mediaSerial;
}

// The record of a newly chosen input (null when the probe gave none).
export function acceptMedia(record) {
  state.probedMedia = record;
  state.mediaSerial += 1;
}

// Gives the input the duration the web view read from the file when the probe had none;
// a probed duration is never replaced. Returns whether the duration was usable.
export function adoptPreviewDuration(duration) {
  if (!isPositiveFinite(duration)) return false;
  if (state.probedMedia === null) {
    state.probedMedia = { duration_seconds: duration };
  } else if (!isPositiveFinite(state.probedMedia.duration_seconds)) {
    state.probedMedia.duration_seconds = duration;
  }
  state.probeState = "done";
  return true;
}
