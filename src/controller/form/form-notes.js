// What the form says about a field's value ("the picture stays as it is", "this size cannot
// be reached"): one place, so the texts can be shown elsewhere (a status line) by changing
// this function alone.

// field: "target-size" or "resolution"; an empty text hides the note.
export function sayAboutForm(field, text) {
  const note = document.getElementById(`${field}-note`);
  if (!note) return;
  note.textContent = text;
  note.hidden = text === "";
}
