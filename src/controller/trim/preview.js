// The trim preview: the video element plays the input when the web view can decode it,
// otherwise still frames come from the trim_snapshot command. Elements are looked up
// leniently: a missing piece is skipped.

import { $ } from "../elements.js";
import { appendLog } from "../log.js";
import { adoptPreviewDuration, probeState } from "../input/media.js";
import { pathFieldValue } from "../pure/path-text.js";
import { fileUrl, hasFileUrl, invoke } from "../shell.js";
import { getCurrentTrimValues } from "./trim-range.js";
import { clamp, errorText, isPositiveFinite } from "../pure/values.js";

const SNAPSHOT_DELAY_MS = 150;

const state = {
  trimPreviewMode: "video",
  trimSnapshotTimer: null,
  // Raised by every request and every new source: an answer counts only while its
  // request is the latest of the current source.
  trimSnapshotToken: 0,
  trimSnapshotInFlight: false,
  // The newest request made while a call was in flight, sent once that call ends.
  queuedSnapshot: null,
};

function previewElements() {
  return {
    video: document.getElementById("trim-preview"),
    image: document.getElementById("trim-preview-img"),
  };
}

function cancelSnapshotTimer() {
  if (state.trimSnapshotTimer !== null) {
    clearTimeout(state.trimSnapshotTimer);
    state.trimSnapshotTimer = null;
  }
}

export function setPreviewSource(path) {
  const { video, image } = previewElements();
  state.trimPreviewMode = "video";
  // Whatever waits or is on its way belongs to the previous file.
  cancelSnapshotTimer();
  state.queuedSnapshot = null;
  state.trimSnapshotToken += 1;
  if (image) image.hidden = true;
  if (video) {
    video.hidden = false;
    // Set with the first source: before an input the element holds no media at all.
    video.preload = "metadata";
    video.src = fileUrl(path);
    video.load();
  }
}

// The duration the video element read from the current file (NaN before its metadata).
export function previewDuration() {
  return previewElements().video?.duration ?? Number.NaN;
}

export function seekPreview(seconds) {
  if (state.trimPreviewMode === "snapshot") {
    scheduleTrimSnapshot(seconds);
    return;
  }
  const { video } = previewElements();
  if (!video || !isPositiveFinite(video.duration)) return;
  video.pause();
  try {
    video.currentTime = clamp(seconds, 0, video.duration);
  } catch {
    // A refused seek keeps the frame shown; the next move tries again.
  }
}

export function scheduleTrimSnapshot(seconds) {
  const path = pathFieldValue($("#input-path")).trim();
  if (!path) return;
  cancelSnapshotTimer();
  state.trimSnapshotTimer = setTimeout(() => {
    state.trimSnapshotTimer = null;
    requestTrimSnapshot(path, seconds);
  }, SNAPSHOT_DELAY_MS);
}

export async function requestTrimSnapshot(path, seconds) {
  const { video, image } = previewElements();
  if (!video || !image || !hasFileUrl()) return;

  const request = { path, seconds, token: ++state.trimSnapshotToken };
  if (state.trimSnapshotInFlight) {
    // One call at a time; only the newest request waits for it.
    state.queuedSnapshot = request;
    return;
  }
  await sendSnapshots(request);
}

// Runs the request, then whatever was queued meanwhile, one call at a time.
async function sendSnapshots(first) {
  let request = first;
  while (request) {
    state.trimSnapshotInFlight = true;
    let answer = null;
    try {
      answer = await invoke("trim_snapshot", { inputPath: request.path, timestampSeconds: request.seconds });
    } catch (error) {
      appendLog(`[ui] trim_snapshot fallito: ${errorText(error)}`);
    } finally {
      state.trimSnapshotInFlight = false;
    }
    showSnapshot(request.token, answer);
    request = state.queuedSnapshot;
    state.queuedSnapshot = null;
  }
}

function showSnapshot(token, answer) {
  if (token !== state.trimSnapshotToken) return;
  if (typeof answer !== "string" || answer === "") return;
  // A new input has put the video back in charge meanwhile.
  if (state.trimPreviewMode !== "snapshot") return;
  const { video, image } = previewElements();
  if (!video || !image) return;
  image.src = fileUrl(answer);
  image.hidden = false;
  video.hidden = true;
}

function onPreviewError() {
  state.trimPreviewMode = "snapshot";
  scheduleTrimSnapshot(getCurrentTrimValues().start);
}

// onDurationLearned runs when the video gave the input a duration the probe had not.
export function attachPreviewListeners(onDurationLearned) {
  const { video } = previewElements();
  if (!video) return;
  video.addEventListener("loadedmetadata", () => {
    // While a probe runs, the media record still describes the previous file; the
    // probe's end adopts this duration instead.
    if (probeState() === "loading") return;
    if (!adoptPreviewDuration(video.duration)) return;
    onDurationLearned();
  });
  video.addEventListener("error", onPreviewError);
}
