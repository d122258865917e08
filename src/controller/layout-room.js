// The room the page keeps for what stays on screen: the fixed status line and the sticky
// action row. Their heights go into the style sheet's variables as measured, so that the page's
// end and whatever is scrolled into view stop above them however they wrap.

import { $ } from "./elements.js";

const MEASURED = [
  ["#status-line", "--status-line-height"],
  [".action-row", "--action-row-height"],
];

export function attachLayoutRoom() {
  const root = document.documentElement;
  for (const [selector, variable] of MEASURED) {
    const element = $(selector);
    const keep = () => root.style.setProperty(variable, `${element.getBoundingClientRect().height}px`);
    keep();
    new ResizeObserver(keep).observe(element);
  }
}
