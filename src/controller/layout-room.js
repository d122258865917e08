// The room the page keeps for what stays on screen: the fixed status line and the sticky
// action row. Their heights go into the style sheet's variables as measured, so that the page's
// end and whatever is scrolled into view stop above them however they wrap. A web view that
// reveals a focused control without the scroll padding (it counts the whole window as in
// view) is helped once the control has focus: what lies under either is scrolled clear.

import { $ } from "./elements.js";

const MEASURED = [
  ["#status-line", "--status-line-height"],
  [".action-row", "--action-row-height"],
];

// How far the element reaches under the action row or the status line, in pixels.
export function hiddenBelow(element) {
  if (element.closest(".action-row, #status-line, .modal")) return 0;
  const box = element.getBoundingClientRect();
  const row = $(".action-row").getBoundingClientRect();
  const line = $("#status-line").getBoundingClientRect();
  // The row covers only what lies beside it while it is held at the bottom.
  const floor = box.bottom > row.top && box.top < row.bottom ? Math.min(row.top, line.top) : line.top;
  return Math.max(0, box.bottom - floor);
}

function scrollClear(element) {
  const hidden = hiddenBelow(element);
  if (hidden > 0) window.scrollBy({ top: Math.ceil(hidden), behavior: "instant" });
}

// Now and once the web view's own reveal of the focused control is over.
function keepFocusClear(event) {
  const element = event.target;
  if (!(element instanceof Element)) return;
  scrollClear(element);
  requestAnimationFrame(() => {
    if (document.activeElement === element) scrollClear(element);
  });
}

// An opened panel is scrolled clear of the held action row and the status line; one taller than
// the room left shows from its card's top. The log opens at its latest line.
function revealOpenedPanel(event) {
  const panel = event.target;
  if (!(panel instanceof Element) || !panel.classList.contains("collapse")) return;
  const log = panel.querySelector("#log-shell");
  if (log) log.scrollTop = log.scrollHeight;
  const hidden = hiddenBelow(panel);
  if (hidden <= 0) return;
  const top = (panel.closest(".card") ?? panel).getBoundingClientRect().top;
  const room = Math.max(0, top - 8);
  window.scrollBy({ top: Math.ceil(Math.min(hidden, room)), behavior: "instant" });
}

// The observer's first call comes with the first layout: measuring earlier would lay the page out
// once more before its first paint. A height that did not change leaves the page's style alone.
export function attachLayoutRoom() {
  const root = document.documentElement;
  for (const [selector, variable] of MEASURED) {
    const element = $(selector);
    const keep = () => {
      const height = `${element.getBoundingClientRect().height}px`;
      if (root.style.getPropertyValue(variable) !== height) root.style.setProperty(variable, height);
    };
    new ResizeObserver(keep).observe(element);
  }
  document.addEventListener("focusin", keepFocusClear);
  document.addEventListener("shown.bs.collapse", revealOpenedPanel);
}
