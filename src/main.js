// Page controller of Mavrix Video Converter.
// Reaches the native side only through window.shell (commands, events, dialogs, fileUrl).
// Everything runs on the page's single script thread.

// ---------------------------------------------------------------------------
// Page-lifetime state

let probedMedia = null;
let probeState = "idle";
let probeToken = 0;
let uiStatus = "idle";
let lastProgressSeconds = 0;
let lastProgressSpeed = "-";
let activeTrimHandle = null;
let trimPreviewMode = "video";
let trimSnapshotTimer = null;
let trimSnapshotToken = 0;
let trimSnapshotInFlight = false;

// True while Control or Meta is held: handles then move relative to themselves.
let fineAdjust = false;
// Pointer x of the previous drag move, for the relative moves of fine adjustment.
let dragLastX = 0;

// Returned by probeMedia when a later probe has overtaken it.
const SUPERSEDED = Symbol("superseded");

// ---------------------------------------------------------------------------
// Tables

const VIDEO_DIALOG_FILTERS = [
  { name: "Video", extensions: ["mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv"] },
  { name: "Tutti i file", extensions: ["*"] },
];

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"];

const STATUS_DISPLAY = {
  idle: { chip: "Stato: Idle", label: "Avvia", button: "btn-dark", bar: "bg-dark" },
  running: { chip: "Stato: In corso", label: "Converto", button: "btn-warning", bar: "bg-warning" },
  done: { chip: "Stato: Convertito", label: "Convertito", button: "btn-success", bar: "bg-success" },
};
const STATUS_BUTTON_CLASSES = Object.values(STATUS_DISPLAY).map((d) => d.button);
const STATUS_BAR_CLASSES = Object.values(STATUS_DISPLAY).map((d) => d.bar);

// Audio rate assumed for the estimate when the user typed none (kbps).
const DEFAULT_AUDIO_KBPS = { aac: 192, mp3: 192, opus: 160 };
const COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE = 192;

// An acceleration choice is offered when ffmpeg lists one of its encoders.
const HW_OPTION_ENCODERS = {
  nvenc: ["h264_nvenc", "hevc_nvenc"],
  qsv: ["h264_qsv", "hevc_qsv"],
  amf: ["h264_amf", "hevc_amf"],
};

const SNAPSHOT_DELAY_MS = 150;
// Fine adjustment never moves a handle more than this per pixel.
const FINE_ADJUST_MAX_SECONDS_PER_PIXEL = 0.25;

// ---------------------------------------------------------------------------
// Shared helpers

export function $(selector) {
  const element = document.querySelector(selector);
  if (!element) {
    throw new Error(`Elemento non trovato: ${selector}`);
  }
  return element;
}

function isFiniteNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

function isPositiveFinite(value) {
  return isFiniteNumber(value) && value > 0;
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// Command failures arrive as text; anything else (a script error) is shown by its message.
function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function formatDurationSeconds(seconds) {
  const value = isFiniteNumber(seconds) ? seconds : 0;
  const whole = Math.floor(Math.max(0, value));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

export function formatBytes(bytes) {
  if (!isFiniteNumber(bytes) || bytes <= 0) return "-";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  let decimals = 0;
  if (unit > 0) decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${value.toFixed(decimals)} ${BYTE_UNITS[unit]}`;
}

export function splitPath(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  if (cut < 0) return { dir: "", base: text };
  return { dir: text.slice(0, cut + 1), base: text.slice(cut + 1) };
}

export function stripExtension(name) {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

export function suggestedOutputPath(inputPath, extension) {
  const ext = String(extension ?? "").trim() || "mp4";
  const input = String(inputPath ?? "").trim();
  if (!input) return `output.${ext}`;
  const { dir, base } = splitPath(input);
  return `${dir}${stripExtension(base)}_MavrixConverted.${ext}`;
}

export function appendLog(line) {
  const log = $("#log-shell");
  // Text nodes only: log lines and file names are never read as markup.
  log.append(document.createTextNode(`${line}\n`));
  log.scrollTop = log.scrollHeight;
}

function optionalText(value) {
  return String(value ?? "").trim();
}

export function parseOptionalInt(value) {
  const text = optionalText(value);
  if (!text) return null;
  const number = Number.parseInt(text, 10);
  return Number.isFinite(number) && number > 0 ? number : null;
}

export function parseOptionalFloat(value) {
  const text = optionalText(value);
  if (!text) return null;
  const number = Number.parseFloat(text);
  if (!Number.isFinite(number) || number < 0) return null;
  return number + 0; // -0 becomes 0
}

export function parseOptionalString(value) {
  const text = optionalText(value);
  return text ? text : null;
}

// ---------------------------------------------------------------------------
// The shell

function shell() {
  return window.shell;
}

function invoke(command, args) {
  return shell().invoke(command, args);
}

function fileUrl(path) {
  const api = shell();
  return api && typeof api.fileUrl === "function" ? api.fileUrl(path) : path;
}

function hasFileUrl() {
  const api = shell();
  return Boolean(api) && typeof api.fileUrl === "function";
}

// ---------------------------------------------------------------------------
// Run display

export function setUiStatus(status) {
  const key = status === "running" || status === "done" ? status : "idle";
  const display = STATUS_DISPLAY[key];
  uiStatus = key;

  $("#chip-state").textContent = display.chip;

  const button = $("#btn-start");
  button.classList.remove(...STATUS_BUTTON_CLASSES);
  button.classList.add(display.button);
  const icon = document.createElement("i");
  icon.className = "bi bi-play-fill me-1";
  button.replaceChildren(icon, document.createTextNode(display.label));

  const bar = $("#progress-bar");
  bar.classList.remove(...STATUS_BAR_CLASSES);
  bar.classList.add(display.bar);
}

export function setRunning(running) {
  $("#btn-cancel").disabled = !running;
  // A start during a run is refused by the status check, not by the button.
  $("#btn-start").disabled = false;
}

export function setProgress(percent, seconds, speed) {
  const shown = isFiniteNumber(percent) ? clamp(percent, 0, 100) : 0;
  const bar = $("#progress-bar");
  bar.style.width = `${shown}%`;
  const meter = bar.closest('[role="progressbar"]') ?? bar;
  meter.setAttribute("aria-valuenow", String(shown));
  $("#progress-label").textContent = `${Math.round(shown)}%`;

  $("#progress-time").textContent = formatDurationSeconds(seconds);
  const speedText = speed === null || speed === undefined ? "" : String(speed);
  $("#progress-speed").textContent = speedText || "-";

  if (isFiniteNumber(seconds)) lastProgressSeconds = seconds;
  if (speedText) lastProgressSpeed = speedText;
}

function resetRunDisplay() {
  setUiStatus("idle");
  setProgress(0, 0, "-");
}

// ---------------------------------------------------------------------------
// Probing

function probeLogLine(record) {
  const duration = record.duration_seconds;
  if (!isPositiveFinite(duration)) {
    return `[ui] probe_media: durata non disponibile (duration_seconds=${String(duration)})`;
  }
  const bitrate = record.bitrate_bps;
  const bitrateText =
    isFiniteNumber(bitrate) && bitrate !== 0 ? `${Math.round(bitrate / 1000)} kb/s` : "-";
  return `[ui] probe_media: durata=${formatDurationSeconds(duration)} size=${formatBytes(
    record.size_bytes,
  )} bitrate=${bitrateText}`;
}

// Yields the probe record, null when the probe gave none, or SUPERSEDED when a
// later probe started meanwhile (then nothing at all has been changed).
async function probeMedia(path) {
  const token = ++probeToken;
  probeState = "loading";
  updateEstimate();

  let result;
  try {
    result = await invoke("probe_media", { inputPath: path });
  } catch (error) {
    if (token !== probeToken) return SUPERSEDED;
    probeState = "error";
    appendLog(`[ui] probe_media fallito: ${errorText(error)}`);
    updateEstimate();
    return null;
  }
  if (token !== probeToken) return SUPERSEDED;

  if (!isPlainObject(result)) {
    probeState = "error";
    updateEstimate();
    return null;
  }
  appendLog(probeLogLine(result));
  probeState = "done";
  updateEstimate();
  return result;
}

// ---------------------------------------------------------------------------
// Input and output

function proposeOutputName(inputPath) {
  const output = $("#output-path");
  const current = output.value.trim();
  if (current === "" || current.includes("_MavrixConverted.")) {
    output.value = suggestedOutputPath(inputPath, $("#container").value);
  }
}

function isChosenPath(value) {
  return typeof value === "string" && value !== "";
}

async function chooseInput() {
  const chosen = await shell().dialog.open({
    title: "Seleziona un video",
    multiple: false,
    directory: false,
    filters: VIDEO_DIALOG_FILTERS,
  });
  if (!isChosenPath(chosen)) return;

  $("#input-path").value = chosen;
  const outcome = await probeMedia(chosen);
  if (outcome === SUPERSEDED) return;
  probedMedia = outcome;

  setPreviewSource(chosen);
  updateTrimUi();
  proposeOutputName(chosen);
  updateEstimate();
  resetRunDisplay();
}

export function handleDroppedPaths(paths) {
  if (!Array.isArray(paths)) return;
  const path = paths[0];
  if (!isChosenPath(path)) return;

  $("#input-path").value = path;
  appendLog(`[ui] File selezionato: ${path}`);

  probeMedia(path).then((outcome) => {
    if (outcome === SUPERSEDED) return;
    probedMedia = outcome;
    // The preview was pointed at this file before the probe ended; its
    // metadata may already have arrived and waited for this record.
    adoptPreviewDuration();
    updateTrimUi();
    updateEstimate();
  });

  proposeOutputName(path);
  setPreviewSource(path);
  resetRunDisplay();
}

function onPageDrop(event) {
  event.preventDefault();
  const file = event.dataTransfer?.files?.[0];
  if (file && typeof file.path === "string") {
    handleDroppedPaths([file.path]);
  }
}

async function chooseOutput() {
  const container = $("#container").value;
  const proposal = suggestedOutputPath($("#input-path").value.trim(), container);
  const chosen = await shell().dialog.save({
    title: "Salva output",
    defaultPath: proposal,
    filters: [{ name: container.toUpperCase(), extensions: [container] }],
  });
  if (!isChosenPath(chosen)) return;
  $("#output-path").value = chosen;
  resetRunDisplay();
}

function onContainerChange() {
  const output = $("#output-path");
  const current = output.value.trim();
  if (!current) return;
  const container = $("#container").value;
  output.value = current.replace(/\.[A-Za-z0-9]+$/, () => `.${container}`).trim();
  setUiStatus("idle");
}

// ---------------------------------------------------------------------------
// Control dependencies

function syncAudioBitrate({ clear }) {
  const field = $("#abitrate");
  const copy = $("#acodec").value === "copy";
  field.disabled = copy;
  if (copy && clear) field.value = "";
}

function syncPasses({ force }) {
  const passes = $("#passes");
  const cbr = $("#rcmode").value === "cbr";
  if (cbr && force) passes.value = "1";
  passes.disabled = cbr;
}

// ---------------------------------------------------------------------------
// Size estimate

// media: { duration_seconds, size_bytes, bitrate_bps } or null.
// form: the raw texts of the controls the estimate reads.
export function estimateOutputBytes(media, form) {
  const duration = media?.duration_seconds;
  if (!isPositiveFinite(duration)) return null;

  let effective = duration;
  if (form.trimEnabled) {
    const start = parseOptionalFloat(form.trimStart);
    const end = parseOptionalFloat(form.trimEnd);
    if (start !== null && end !== null && end > start) effective = end - start;
  }

  const video = parseOptionalInt(form.videoBitrate);
  const typedAudio = parseOptionalInt(form.audioBitrate);

  let source = null;
  if (isFiniteNumber(media.bitrate_bps)) {
    source = Math.max(0, Math.round(media.bitrate_bps / 1000));
  } else if (isFiniteNumber(media.size_bytes)) {
    const bitsPerSecond = Math.round((media.size_bytes * 8) / duration);
    source = Math.max(0, Math.round(bitsPerSecond / 1000));
  }

  let audio;
  if (form.audioCodec === "copy") {
    if (source !== null && video !== null) {
      audio = Math.max(0, source - video);
    } else if (source !== null) {
      return Math.round((source * 1000 * effective) / 8);
    } else {
      audio = COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE;
    }
  } else if (typedAudio !== null) {
    audio = typedAudio;
  } else {
    audio = DEFAULT_AUDIO_KBPS[form.audioCodec] ?? COPY_AUDIO_KBPS_WITHOUT_SOURCE_RATE;
  }

  if (video === null) return null;
  return Math.round(((video + audio) * 1000 * effective) / 8);
}

function readEstimateForm() {
  return {
    trimEnabled: $("#trim-enable").checked,
    trimStart: $("#trim-start").value,
    trimEnd: $("#trim-end").value,
    videoBitrate: $("#vbitrate").value,
    audioCodec: $("#acodec").value,
    audioBitrate: $("#abitrate").value,
  };
}

export function updateEstimate() {
  const target = $("#est-size");
  if ($("#input-path").value.trim() === "") {
    target.textContent = "-";
  } else if (probeState === "loading") {
    target.textContent = "Analisi...";
  } else if (probeState === "error") {
    target.textContent = "N/D";
  } else {
    const bytes = estimateOutputBytes(probedMedia, readEstimateForm());
    target.textContent = bytes === null ? "N/D" : formatBytes(bytes);
  }
}

// ---------------------------------------------------------------------------
// Capabilities

async function refreshFfmpegInfo() {
  let info;
  try {
    info = await invoke("ffmpeg_info", {});
  } catch (error) {
    $("#chip-ffmpeg").textContent = "FFmpeg: errore";
    $("#chip-hw").textContent = "HW: -";
    appendLog(`[ui] ffmpeg_info fallito: ${errorText(error)}`);
    return;
  }

  if (!isPlainObject(info) || !info.available) {
    $("#chip-ffmpeg").textContent = "FFmpeg: non trovato";
    $("#chip-hw").textContent = "HW: -";
    return;
  }

  const version = typeof info.version === "string" && info.version !== "" ? info.version : "OK";
  $("#chip-ffmpeg").textContent = `FFmpeg: ${version}`;
  const hwaccels = Array.isArray(info.hwaccels) ? info.hwaccels : [];
  $("#chip-hw").textContent = `HW: ${hwaccels.length ? hwaccels.join(", ") : "nessuna"}`;

  const encoders = Array.isArray(info.encoders) ? info.encoders : [];
  const select = $("#hw");
  for (const [value, names] of Object.entries(HW_OPTION_ENCODERS)) {
    const option = $(`#hw option[value="${value}"]`);
    const offered = names.some((name) => encoders.includes(name));
    option.disabled = !offered;
    if (!offered && select.value === value) select.value = "auto";
  }
}

// ---------------------------------------------------------------------------
// Trim editor (elements looked up leniently: a missing piece is skipped)

function trimElements() {
  const byId = (id) => document.getElementById(id);
  return {
    enable: byId("trim-enable"),
    start: byId("trim-start"),
    end: byId("trim-end"),
    startLabel: byId("trim-start-label"),
    endLabel: byId("trim-end-label"),
    selection: byId("trim-selection"),
    handleStart: byId("trim-handle-start"),
    handleEnd: byId("trim-handle-end"),
    track: document.querySelector(".trim-track"),
    video: byId("trim-preview"),
    image: byId("trim-preview-img"),
  };
}

function trimDuration() {
  const duration = probedMedia?.duration_seconds;
  return isPositiveFinite(duration) ? duration : null;
}

export function setTrimDisabled(disabled) {
  const el = trimElements();
  for (const input of [el.enable, el.start, el.end]) {
    if (input) input.disabled = disabled;
  }
  for (const handle of [el.handleStart, el.handleEnd]) {
    if (!handle) continue;
    handle.style.pointerEvents = disabled ? "none" : "";
    handle.style.opacity = disabled ? "0.4" : "1";
    handle.setAttribute("aria-disabled", disabled ? "true" : "false");
  }
}

function placeHandle(handle, seconds, duration) {
  if (!handle) return;
  handle.style.left = `${duration > 0 ? (seconds / duration) * 100 : 0}%`;
  handle.setAttribute("aria-valuemax", String(duration));
  handle.setAttribute("aria-valuenow", String(seconds));
}

export function updateTrimUi() {
  const el = trimElements();
  const duration = trimDuration();
  const complete = [el.start, el.end, el.startLabel, el.endLabel, el.selection, el.handleStart, el.handleEnd].every(
    (element) => element !== null,
  );

  if (duration === null || !complete) {
    if (el.startLabel) el.startLabel.textContent = "-";
    if (el.endLabel) el.endLabel.textContent = "-";
    if (el.selection) {
      el.selection.style.left = "0%";
      el.selection.style.width = "0%";
    }
    placeHandle(el.handleStart, 0, 0);
    placeHandle(el.handleEnd, 0, 0);
    setTrimDisabled(true);
    return;
  }

  setTrimDisabled(false);
  // A lower maximum also clamps the values already stored.
  el.start.max = String(duration);
  el.end.max = String(duration);

  let start = clamp(parseOptionalFloat(el.start.value) ?? 0, 0, duration);
  const storedEnd = parseOptionalFloat(el.end.value);
  let end = storedEnd === null || storedEnd <= 0 ? duration : clamp(storedEnd, 0, duration);
  start = Math.min(start, end);
  end = Math.max(end, start);
  el.start.value = String(start);
  el.end.value = String(end);

  el.startLabel.textContent = formatDurationSeconds(start);
  el.endLabel.textContent = formatDurationSeconds(end);
  el.selection.style.left = `${(start / duration) * 100}%`;
  el.selection.style.width = `${((end - start) / duration) * 100}%`;
  placeHandle(el.handleStart, start, duration);
  placeHandle(el.handleEnd, end, duration);
}

function getCurrentTrimValues() {
  const el = trimElements();
  const duration = trimDuration();
  const start = parseOptionalFloat(el.start?.value) ?? 0;
  const storedEnd = parseOptionalFloat(el.end?.value);
  const end = storedEnd === null || storedEnd <= 0 ? duration : storedEnd;
  return { duration, start, end };
}

export function setTrimValues(start, end) {
  const el = trimElements();
  const duration = trimDuration();
  if (duration === null || !el.start || !el.end) return;
  // In this order: a start pulled past the end stops there, an end pulled
  // below the start carries the start along.
  const newStart = Math.min(clamp(start, 0, duration), clamp(end, 0, duration));
  const newEnd = Math.max(clamp(end, 0, duration), newStart);
  el.start.value = String(newStart);
  el.end.value = String(newEnd);
  updateTrimUi();
}

function valueFromClientX(clientX) {
  const duration = trimDuration();
  const track = document.querySelector(".trim-track");
  if (duration === null || !track) return null;
  const box = track.getBoundingClientRect();
  const fraction = box.width > 0 ? (clientX - box.left) / box.width : 0;
  return clamp(fraction * duration, 0, duration);
}

function trimTrackWidth() {
  const track = document.querySelector(".trim-track");
  return track ? track.getBoundingClientRect().width : 0;
}

function canDragTrim() {
  const enable = document.getElementById("trim-enable");
  return Boolean(enable?.checked) && trimDuration() !== null;
}

function dragMove(event) {
  const handle = activeTrimHandle;
  if (!handle) return;
  const { duration, start, end } = getCurrentTrimValues();
  if (duration === null) return;

  let time;
  if (fineAdjust) {
    const width = trimTrackWidth();
    if (width <= 0) return;
    const secondsPerPixel = duration / width;
    const scale = Math.min(1, FINE_ADJUST_MAX_SECONDS_PER_PIXEL / secondsPerPixel);
    const dx = event.clientX - dragLastX;
    dragLastX = event.clientX;
    const current = handle === "start" ? start : end;
    time = clamp(current + (dx / width) * duration * scale, 0, duration);
  } else {
    dragLastX = event.clientX;
    time = valueFromClientX(event.clientX);
    if (time === null) return;
  }

  if (handle === "start") setTrimValues(time, end);
  else setTrimValues(start, time);
  seekPreview(time);
  updateEstimate();
}

function startDrag(handle, event) {
  if (!canDragTrim()) return;
  const el = trimElements();
  const handleElement = handle === "start" ? el.handleStart : el.handleEnd;

  dragLastX = event.clientX;
  event.preventDefault();
  activeTrimHandle = handle;
  capturePointer(handleElement, event.pointerId);

  const onMove = (moveEvent) => dragMove(moveEvent);
  const onRelease = (releaseEvent) => {
    if (handleElement?.hasPointerCapture?.(releaseEvent.pointerId)) {
      handleElement.releasePointerCapture(releaseEvent.pointerId);
    }
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onRelease);
    window.removeEventListener("pointercancel", onRelease);
    activeTrimHandle = null;
  };
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onRelease);
  // A pointer taken away by the system ends the drag too; otherwise the next
  // hover would keep moving the handle.
  window.addEventListener("pointercancel", onRelease);

  dragMove(event);
}

function capturePointer(element, pointerId) {
  if (!element || pointerId === undefined) return;
  try {
    element.setPointerCapture(pointerId);
  } catch (error) {
    // A pointer that is no longer active cannot be captured; the window
    // listeners still follow it.
    if (!(error instanceof DOMException && error.name === "NotFoundError")) throw error;
  }
}

function onTrackPointerDown(event) {
  if (!canDragTrim()) return;
  const time = valueFromClientX(event.clientX);
  if (time === null) return;
  const { start, end } = getCurrentTrimValues();
  const handle = Math.abs(time - start) <= Math.abs(time - end) ? "start" : "end";
  startDrag(handle, event);
}

function isFineAdjustKey(event) {
  return event.key === "Control" || event.key === "Meta";
}

// ---------------------------------------------------------------------------
// Trim preview

export function setPreviewSource(path) {
  const { video, image } = trimElements();
  trimPreviewMode = "video";
  // A snapshot still waiting for its timer belongs to the previous file.
  if (trimSnapshotTimer !== null) {
    clearTimeout(trimSnapshotTimer);
    trimSnapshotTimer = null;
  }
  if (image) image.hidden = true;
  if (video) {
    video.hidden = false;
    video.src = fileUrl(path);
    video.load();
  }
}

// Gives the editor the duration the web view read from the file when the
// probe had none. Returns whether the video knew a duration.
function adoptPreviewDuration() {
  const { video } = trimElements();
  const duration = video?.duration;
  if (!isPositiveFinite(duration)) return false;
  if (probedMedia === null) {
    probedMedia = { duration_seconds: duration };
  } else if (!isPositiveFinite(probedMedia.duration_seconds)) {
    probedMedia.duration_seconds = duration;
  }
  probeState = "done";
  return true;
}

function onPreviewMetadata() {
  // While a probe runs, probedMedia still describes the previous file; the
  // probe's end adopts this duration instead.
  if (probeState === "loading") return;
  if (!adoptPreviewDuration()) return;
  updateTrimUi();
  updateEstimate();
}

function onPreviewError() {
  trimPreviewMode = "snapshot";
  const start = parseOptionalFloat(document.getElementById("trim-start")?.value) ?? 0;
  scheduleTrimSnapshot(start);
}

export function seekPreview(seconds) {
  if (trimPreviewMode === "snapshot") {
    scheduleTrimSnapshot(seconds);
    return;
  }
  const { video } = trimElements();
  if (!video || !isPositiveFinite(video.duration)) return;
  video.pause();
  try {
    video.currentTime = clamp(seconds, 0, video.duration);
  } catch {
    // A refused seek keeps the frame shown; the next move tries again.
  }
}

export function scheduleTrimSnapshot(seconds) {
  const path = $("#input-path").value.trim();
  if (!path) return;
  if (trimSnapshotTimer !== null) clearTimeout(trimSnapshotTimer);
  trimSnapshotTimer = setTimeout(() => {
    trimSnapshotTimer = null;
    requestTrimSnapshot(path, seconds);
  }, SNAPSHOT_DELAY_MS);
}

export async function requestTrimSnapshot(path, seconds) {
  const { video, image } = trimElements();
  if (!video || !image || !hasFileUrl()) return;

  const token = ++trimSnapshotToken;
  // One call at a time; the raised token already makes the running one stale.
  if (trimSnapshotInFlight) return;

  trimSnapshotInFlight = true;
  let answer;
  try {
    answer = await invoke("trim_snapshot", { inputPath: path, timestampSeconds: seconds });
  } catch (error) {
    appendLog(`[ui] trim_snapshot fallito: ${errorText(error)}`);
    return;
  } finally {
    trimSnapshotInFlight = false;
  }

  if (token !== trimSnapshotToken) return;
  if (typeof answer !== "string" || answer === "") return;
  // A new input has put the video back in charge meanwhile.
  if (trimPreviewMode !== "snapshot") return;
  image.src = fileUrl(answer);
  image.hidden = false;
  video.hidden = true;
}

// ---------------------------------------------------------------------------
// Conversion controls

function buildConvertRequest() {
  const acodec = $("#acodec").value;
  const trimEnabled = $("#trim-enable").checked;
  return {
    input_path: $("#input-path").value.trim(),
    output_path: $("#output-path").value.trim(),
    container: $("#container").value,
    hw: $("#hw").value,
    vcodec: $("#vcodec").value,
    acodec,
    video_bitrate_kbps: parseOptionalInt($("#vbitrate").value),
    audio_bitrate_kbps: acodec === "copy" ? null : parseOptionalInt($("#abitrate").value),
    rate_control: $("#rcmode").value,
    pass_count: parseOptionalInt($("#passes").value),
    framerate: parseOptionalString($("#fps").value),
    trim_start_seconds: trimEnabled ? parseOptionalFloat($("#trim-start").value) : null,
    trim_end_seconds: trimEnabled ? parseOptionalFloat($("#trim-end").value) : null,
  };
}

async function startConversion(event) {
  event?.preventDefault();
  if (uiStatus === "running") return;

  const request = buildConvertRequest();
  if (!request.input_path) {
    appendLog("[ui] Seleziona un file di input.");
    return;
  }
  if (!request.output_path) {
    appendLog("[ui] Seleziona un percorso di output.");
    return;
  }

  setUiStatus("running");
  setRunning(true);
  setProgress(0, 0, "-");
  appendLog(`[ui] Avvio conversione: ${request.input_path}`);

  try {
    await invoke("start_conversion", { request });
  } catch (error) {
    appendLog(`[ui] Errore avvio: ${errorText(error)}`);
    setRunning(false);
    setUiStatus("idle");
  }
}

async function cancelConversion() {
  try {
    await invoke("cancel_conversion", {});
  } catch (error) {
    appendLog(`[ui] Errore annullamento: ${errorText(error)}`);
    return;
  }
  appendLog("[ui] Annullamento richiesto.");
}

function clearLog() {
  $("#log-shell").textContent = "";
}

const CONVERSION_EVENTS = [
  [
    "conversion://log",
    (payload) => {
      if (typeof payload === "string") appendLog(payload);
    },
  ],
  [
    "conversion://progress",
    (payload) => {
      if (isPlainObject(payload)) {
        setProgress(payload.percent, payload.out_time_seconds, payload.speed);
      }
    },
  ],
  [
    "conversion://done",
    (payload) => {
      appendLog(typeof payload === "string" ? payload : "[ffmpeg] completato");
      setProgress(100, lastProgressSeconds, lastProgressSpeed);
      setRunning(false);
      setUiStatus("done");
    },
  ],
  [
    "conversion://error",
    (payload) => {
      appendLog(typeof payload === "string" ? payload : "[ffmpeg] errore");
      setRunning(false);
      setUiStatus("idle");
    },
  ],
];

// ---------------------------------------------------------------------------
// Start-up

function attachPreviewListeners() {
  const { video } = trimElements();
  if (!video) return;
  video.addEventListener("loadedmetadata", onPreviewMetadata);
  video.addEventListener("error", onPreviewError);
}

function attachHandlers() {
  $("#btn-clear-log").addEventListener("click", clearLog);

  $("#btn-input").addEventListener("click", chooseInput);
  $("#btn-output").addEventListener("click", chooseOutput);
  $("#container").addEventListener("change", onContainerChange);
  $("#acodec").addEventListener("change", () => {
    syncAudioBitrate({ clear: true });
    updateEstimate();
  });

  window.addEventListener("keydown", (event) => {
    if (isFineAdjustKey(event)) fineAdjust = true;
  });
  window.addEventListener("keyup", (event) => {
    if (isFineAdjustKey(event)) fineAdjust = false;
  });
  window.addEventListener("blur", () => {
    fineAdjust = false;
  });
  const el = trimElements();
  el.handleStart?.addEventListener("pointerdown", (event) => startDrag("start", event));
  el.handleEnd?.addEventListener("pointerdown", (event) => startDrag("end", event));
  el.track?.addEventListener("pointerdown", onTrackPointerDown);
  el.enable?.addEventListener("change", () => {
    updateTrimUi();
    updateEstimate();
  });

  $("#rcmode").addEventListener("change", () => {
    syncPasses({ force: true });
    updateEstimate();
  });
  for (const id of ["vbitrate", "abitrate", "rcmode", "passes", "fps"]) {
    const control = $(`#${id}`);
    control.addEventListener("input", updateEstimate);
    control.addEventListener("change", updateEstimate);
  }

  $("#convert-form").addEventListener("submit", startConversion);
  $("#btn-cancel").addEventListener("click", cancelConversion);

  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", onPageDrop);
}

async function subscribe() {
  const api = shell();
  await api.listen("shell://file-drop", (event) => handleDroppedPaths(event?.payload));
  await api.listen("shell://drag-drop", (event) => {
    const payload = event?.payload;
    if (isPlainObject(payload)) handleDroppedPaths(payload.paths);
  });
  for (const [name, handler] of CONVERSION_EVENTS) {
    await api.listen(name, (event) => handler(event?.payload));
  }
}

async function start() {
  attachPreviewListeners();
  attachHandlers();
  await refreshFfmpegInfo();

  setUiStatus("idle");
  setRunning(false);
  syncAudioBitrate({ clear: false });
  syncPasses({ force: false });
  updateTrimUi();
  updateEstimate();

  await subscribe();
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", start, { once: true });
} else {
  start();
}
