// The one way to the native side: window.shell's commands, events, dialogs and file
// addresses.

function shell() {
  return window.shell;
}

export function invoke(command, args) {
  return shell().invoke(command, args);
}

export function listen(event, handler) {
  return shell().listen(event, handler);
}

export function hasFileUrl() {
  const api = shell();
  return Boolean(api) && typeof api.fileUrl === "function";
}

// Without the shell's conversion the path itself is the address.
export function fileUrl(path) {
  return hasFileUrl() ? shell().fileUrl(path) : path;
}

function isChosenPath(value) {
  return typeof value === "string" && value !== "";
}

// Runs one of the shell's file dialogs. Yields the chosen path, or null for no choice.
async function runDialog(kind, options) {
  const chosen = await shell().dialog[kind](options);
  return isChosenPath(chosen) ? chosen : null;
}

export function openFileDialog(options) {
  return runDialog("open", options);
}

export function saveFileDialog(options) {
  return runDialog("save", options);
}
