// File names are bytes. The shell sends a path in one escaped form: each byte that is not UTF-8
// as U+0000 followed by two hex digits. The page keeps that text as the path (it goes back to
// the shell unchanged) and shows a replacement character in its place.

const ESCAPED_BYTE = /\0[0-9a-fA-F]{2}/g;

export function displayPath(path) {
  return String(path ?? "").replace(ESCAPED_BYTE, "\uFFFD");
}

// A path field (input or output) shows the path and keeps it whole beside the text shown.
export function setPathField(field, path) {
  const text = String(path ?? "");
  field.dataset.path = text;
  field.value = displayPath(text);
}

// The path a field holds: the one kept with it while it still shows that path, else its text.
export function pathFieldValue(field) {
  const kept = field.dataset.path;
  return kept !== undefined && field.value === displayPath(kept) ? kept : field.value;
}
