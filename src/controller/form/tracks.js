// The "Tracce" section: the audio and subtitle tracks of the input, each with a tick (all
// ticked, unless the policies of the section say otherwise for each new file), and the tick
// that keeps chapters and metadata. The request carries only what differs from "everything".

import { $ } from "../elements.js";
import { codecLabel, knownLanguage, streamsOfKind } from "../pure/media-streams.js";

// The listed streams of the current input, by kind; null when the probe could not tell.
const shown = { audio: null, subtitle: null };

const LISTS = {
  audio: { element: "#tracks-audio", policy: "#audio-policy", none: "Nessuna traccia audio" },
  subtitle: { element: "#tracks-subtitles", policy: "#subtitle-policy", none: "Nessun sottotitolo" },
};

function channelsText(stream) {
  const n = stream.channels;
  if (typeof n !== "number" || !(n > 0)) return null;
  if (n === 1) return "mono";
  if (n === 2) return "stereo";
  return `${n} canali`;
}

// "#1 · ita · “Italiano” · AAC · stereo"
export function trackLabel(stream) {
  const parts = [`#${stream.index}`, knownLanguage(stream) ?? "lingua non indicata"];
  if (typeof stream.title === "string" && stream.title !== "") parts.push(`“${stream.title}”`);
  parts.push(codecLabel(stream.codec));
  if (stream.kind === "audio") {
    const channels = channelsText(stream);
    if (channels !== null) parts.push(channels);
  }
  if (stream.default === true) parts.push("predefinita");
  if (stream.forced === true) parts.push("forzata");
  return parts.join(" · ");
}

// Whether the policy ticks the track at this place of its list.
function ticked(kind, position) {
  const policy = $(LISTS[kind].policy).value;
  if (kind === "audio") return policy !== "first" || position === 0;
  return policy !== "none";
}

function render(kind) {
  const list = $(LISTS[kind].element);
  list.replaceChildren();
  const streams = shown[kind];
  if (streams === null || streams.length === 0) {
    const empty = document.createElement("span");
    empty.className = "small text-muted";
    empty.textContent = streams === null ? "-" : LISTS[kind].none;
    list.append(empty);
    return;
  }
  streams.forEach((stream, position) => {
    const row = document.createElement("div");
    row.className = "form-check";
    const tick = document.createElement("input");
    tick.type = "checkbox";
    tick.className = "form-check-input track-tick";
    tick.id = `track-${stream.index}`;
    tick.dataset.index = String(stream.index);
    tick.checked = ticked(kind, position);
    const label = document.createElement("label");
    label.className = "form-check-label";
    label.htmlFor = tick.id;
    // Text only: titles come from the file.
    label.textContent = trackLabel(stream);
    row.append(tick, label);
    list.append(row);
  });
}

// Lists the tracks of a newly probed input (a record without streams lists none).
export function showTracks(record) {
  shown.audio = streamsOfKind(record, "audio");
  shown.subtitle = streamsOfKind(record, "subtitle");
  render("audio");
  render("subtitle");
}

// The policies changed: the current file's ticks follow them.
export function applyTrackPolicies() {
  render("audio");
  render("subtitle");
}

function tickedIndexes(kind) {
  return [...$(LISTS[kind].element).querySelectorAll("input.track-tick")]
    .filter((tick) => tick.checked)
    .map((tick) => Number(tick.dataset.index));
}

// The ticked audio streams (for the estimate); null when the input's tracks are unknown.
export function chosenAudioStreams() {
  if (shown.audio === null) return null;
  const indexes = new Set(tickedIndexes("audio"));
  return shown.audio.filter((s) => indexes.has(s.index));
}

// The request's track members: only those that leave something out.
export function trackChoice() {
  const choice = {};
  for (const [kind, member] of [
    ["audio", "audio_tracks"],
    ["subtitle", "subtitle_tracks"],
  ]) {
    if (shown[kind] === null) continue;
    const indexes = tickedIndexes(kind);
    if (indexes.length !== shown[kind].length) choice[member] = indexes;
  }
  if (!$("#keep-chapters-metadata").checked) choice.keep_chapters_metadata = false;
  return choice;
}

export function attachTrackHandlers(onChange) {
  for (const id of ["audio-policy", "subtitle-policy"]) {
    $(`#${id}`).addEventListener("change", () => {
      applyTrackPolicies();
      onChange();
    });
  }
  for (const id of ["tracks-audio", "tracks-subtitles", "keep-chapters-metadata"]) {
    $(`#${id}`).addEventListener("change", onChange);
  }
}
