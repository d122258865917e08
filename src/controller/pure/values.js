// Numbers and texts as the page reads and shows them. Pure functions, no page state.

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"];

export function isFiniteNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

export function isPositiveFinite(value) {
  return isFiniteNumber(value) && value > 0;
}

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// Command failures arrive as text; anything else (a script error) is shown by its message.
export function errorText(error) {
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
