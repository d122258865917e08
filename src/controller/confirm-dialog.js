// One question to the user before something that cannot be undone (replacing a file,
// deleting a preset): the dialog #confirm-modal with "Annulla" and the action's own button.

import { $ } from "./elements.js";

const state = {
  // The question on show: { resolve, answered }, or null.
  open: null,
  // The control that had the focus when the question was asked; it gets it back.
  opener: null,
  // While the dialog closes: resolves once it is hidden (a dialog closing ignores a show).
  closing: null,
};

function modal() {
  return window.bootstrap.Modal.getOrCreateInstance($("#confirm-modal"));
}

// Resolves true when the user confirms, false for "Annulla", the cross, Escape or a click
// beside the dialog. A question asked while another is on show answers the older one false.
export async function askConfirmation({ title, text, confirmLabel }) {
  // A question that follows another's answer waits for that dialog to be gone.
  while (state.closing) await state.closing;
  state.open?.resolve(false);
  if (!$("#confirm-modal").contains(document.activeElement)) state.opener = document.activeElement;
  $("#confirm-modal-title").textContent = title;
  $("#confirm-modal-text").textContent = text;
  $("#btn-confirm-ok").textContent = confirmLabel;
  return new Promise((resolve) => {
    const question = {
      resolve: (answer) => {
        if (state.open !== question) return;
        state.open = null;
        resolve(answer);
      },
    };
    state.open = question;
    modal().show();
  });
}

export function attachConfirmDialog() {
  $("#btn-confirm-ok").addEventListener("click", () => {
    state.open?.resolve(true);
    modal().hide();
  });
  // "Annulla" answers at once too: a dismiss while the dialog is still opening is ignored.
  $("#btn-confirm-cancel").addEventListener("click", () => state.open?.resolve(false));
  $("#confirm-modal").addEventListener("shown.bs.modal", () => {
    // Answered while it was still opening, when the dialog ignores a hide: it goes now.
    if (state.open === null) {
      modal().hide();
      return;
    }
    // The safe answer by default: Enter keeps the file.
    $("#btn-confirm-cancel").focus();
  });
  $("#confirm-modal").addEventListener("hide.bs.modal", () => {
    let done;
    state.closing = new Promise((resolve) => {
      done = resolve;
    });
    state.closing.done = done;
  });
  $("#confirm-modal").addEventListener("hidden.bs.modal", () => {
    const closed = state.closing;
    state.closing = null;
    // After the answer's own handlers below: the next question opens on a closed dialog.
    setTimeout(() => closed?.done(), 0);
    state.open?.resolve(false);
    const opener = state.opener;
    state.opener = null;
    if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body) opener.focus();
  });
}
