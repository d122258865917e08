// The output path: its automatic name, the save dialog and the container's extension.

import { $ } from "../elements.js";
import { outputConfirmed } from "./overwrite.js";
import { pathFieldValue, setPathField } from "../pure/path-text.js";
import { resetRunDisplay, setUiStatus } from "../run/run-display.js";
import { saveFileDialog } from "../shell.js";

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

// A new input replaces an empty or automatic output name; the user's own stays.
export function proposeOutputName(inputPath) {
  const output = $("#output-path");
  const current = pathFieldValue(output).trim();
  if (current === "" || current.includes("_MavrixConverted.")) {
    setPathField(output, suggestedOutputPath(inputPath, $("#container").value));
  }
}

export async function chooseOutput() {
  const container = $("#container").value;
  const proposal = suggestedOutputPath(pathFieldValue($("#input-path")).trim(), container);
  const chosen = await saveFileDialog({
    title: "Salva output",
    defaultPath: proposal,
    filters: [{ name: container.toUpperCase(), extensions: [container] }],
  });
  if (chosen === null) return;
  setPathField($("#output-path"), chosen);
  // The save dialog has asked before choosing an existing file.
  outputConfirmed(chosen);
  resetRunDisplay();
}

export function onContainerChange() {
  const output = $("#output-path");
  const current = pathFieldValue(output).trim();
  if (!current) return;
  const container = $("#container").value;
  setPathField(output, current.replace(/\.[A-Za-z0-9]+$/, () => `.${container}`).trim());
  setUiStatus("idle");
}
