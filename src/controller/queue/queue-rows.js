// The rows of the "Coda" card: one keyed row per item (item id -> { item, li }), made once for
// each item as it is and kept while the item does not change. A change redraws the rows of the
// items it touched and moves, adds or removes rows; the others keep their elements. A long
// queue is drawn as it comes into view.

import { $ } from "../elements.js";
import { followedPercent } from "./queue-run.js";
import { fileName, isEnded, settingsSummary, stateLook } from "./queue-summary.js";

const rows = new Map();
// The rows whose "up" or "down" the list's ends disabled.
const edges = { first: null, last: null };

// [action, icon, label, shown for the item]; "Riprova" comes first, so that the other
// buttons keep their places from row to row.
const ROW_ACTIONS = [
  // Only for an item this window converts: another process's job is not this window's to stop.
  ["cancel", "bi-x-circle", "Annulla", (item) => item.state === "running" && !item.elsewhere],
  ["retry", "bi-arrow-clockwise", "Riprova", (item) => isEnded(item.state)],
  ["up", "bi-arrow-up", "Sposta su", () => true],
  ["down", "bi-arrow-down", "Sposta giù", () => true],
  ["remove", "bi-x-lg", "Rimuovi", () => true],
];

// Every row is a copy of a model made once for each set of buttons: copying a finished element
// is much cheaper than making its parts one by one, and a queue may hold thousands of items.
const rowModels = new Map();

function modelRow(shown) {
  const key = shown.map(([action]) => action).join(" ");
  if (rowModels.has(key)) return rowModels.get(key);
  const row = document.createElement("li");
  row.className = "list-group-item queue-item d-flex flex-wrap align-items-center gap-2";
  const text = document.createElement("div");
  text.className = "queue-item-text";
  const name = document.createElement("div");
  name.className = "queue-item-name fw-bold";
  const summary = document.createElement("div");
  summary.className = "queue-item-summary small text-muted";
  text.append(name, summary);
  const badge = document.createElement("span");
  const actions = document.createElement("div");
  actions.className = "btn-group queue-item-actions";
  actions.setAttribute("role", "group");
  for (const [action, icon, label] of shown) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "btn btn-sm btn-outline-dark";
    button.dataset.action = action;
    button.setAttribute("aria-label", label);
    button.title = label;
    const glyph = document.createElement("i");
    glyph.className = `bi ${icon}`;
    button.append(glyph);
    actions.append(button);
  }
  // State and buttons stay together; in a narrow window they go under the text.
  const side = document.createElement("div");
  side.className = "queue-item-side d-flex align-items-center gap-2 ms-auto";
  side.append(badge, actions);
  row.append(text, side);
  rowModels.set(key, row);
  return row;
}

function itemRow(item) {
  const row = modelRow(ROW_ACTIONS.filter((rowAction) => rowAction[3](item))).cloneNode(true);
  row.setAttribute("data-id", item.id);
  row.setAttribute("data-state", item.state);
  if (item.state === "error" && typeof item.error === "string") row.title = item.error;
  else if (item.state === "running" && item.elsewhere === true) {
    row.title = typeof item.host === "string" && item.host !== "" ? `In corso su ${item.host}` : "In corso in un altro processo";
  }

  const text = row.firstChild;
  const name = text.firstChild;
  const shownName = fileName(item.request.input_path);
  name.textContent = shownName;
  name.nextSibling.textContent = `${settingsSummary(item.request)} → ${fileName(item.request.output_path)}`;

  const badge = text.nextSibling.firstChild;
  // An item converted on another host shows the percent its worker last wrote.
  const elsewherePercent = item.elsewhere === true && typeof item.percent === "number" ? item.percent : null;
  const look = stateLook(item.state, followedPercent(item.id) ?? elsewherePercent);
  badge.className = `badge queue-item-state ${look.badge}`;
  badge.textContent = look.text;
  const actions = badge.nextSibling;
  actions.setAttribute("aria-label", `Azioni per ${shownName}`);
  // The native side refuses to remove the item it is converting: "Annulla" first.
  if (item.state === "running") actions.lastChild.disabled = true;
  return row;
}

// A long queue is drawn as it comes into view: the first rows at once, the others as light
// placeholders (their id and height) filled in when they near the window.
const EAGER_ROWS = 200;
let filler = null;

function placeholderRow(item) {
  const li = document.createElement("li");
  li.className = "list-group-item queue-item queue-item-pending";
  li.setAttribute("data-id", item.id);
  li.setAttribute("data-state", item.state);
  return li;
}

function fillInView(entries) {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    filler.unobserve(entry.target);
    const known = rows.get(entry.target.dataset.id);
    if (!known || known.li !== entry.target) continue;
    const li = itemRow(known.item);
    entry.target.replaceWith(li);
    known.li = li;
    known.pending = false;
    if (known.item.id === edges.first) setMoveButton(known.item.id, "up", true);
    if (known.item.id === edges.last) setMoveButton(known.item.id, "down", true);
  }
}

function lazyFiller() {
  if (!filler && typeof IntersectionObserver === "function") {
    filler = new IntersectionObserver(fillInView, { rootMargin: "800px 0px" });
  }
  return filler;
}

// The row of an item, made anew when the item changed since it was drawn; a placeholder
// unless it is wanted at once.
function rowFor(item, eager = true) {
  const known = rows.get(item.id);
  if (known && known.item === item) return known.li;
  const observer = eager ? null : lazyFiller();
  const li = observer ? placeholderRow(item) : itemRow(item);
  if (known) {
    if (known.pending) filler?.unobserve(known.li);
    known.li.replaceWith(li);
  }
  rows.set(item.id, { item, li, pending: Boolean(observer) });
  observer?.observe(li);
  return li;
}

function dropRow(id) {
  const gone = rows.get(id);
  if (gone?.pending) filler?.unobserve(gone.li);
  gone?.li.remove();
  rows.delete(id);
}

function setMoveButton(id, action, disabled) {
  const button = rows.get(id)?.li.querySelector(`button[data-action="${action}"]`);
  if (button) button.disabled = disabled;
}

// The first row cannot go up, the last cannot go down.
function syncEdges(items) {
  const first = items[0]?.id ?? null;
  const last = items.at(-1)?.id ?? null;
  for (const id of [edges.first, edges.last, first, last]) {
    if (id === null) continue;
    setMoveButton(id, "up", id === first);
    setMoveButton(id, "down", id === last);
  }
  edges.first = first;
  edges.last = last;
}

// A row button keeps the keyboard focus across a change of its row.
function keepingFocus(change) {
  const focused = document.activeElement?.closest?.("#queue-list button[data-action]");
  const focus = focused ? [focused.closest("li").dataset.id, focused.dataset.action] : null;
  change();
  if (!focus || document.activeElement?.closest?.("#queue-list button[data-action]")) return;
  const button = rows.get(focus[0])?.li.querySelector(`button[data-action="${focus[1]}"]`);
  if (button && !button.disabled) button.focus();
}

// The whole list: rows of unchanged items are kept, the rest made, all put in order.
export function drawRows(items) {
  keepingFocus(() => {
    const keep = new Set(items.map((item) => item.id));
    for (const id of [...rows.keys()]) if (!keep.has(id)) dropRow(id);
    $("#queue-list").replaceChildren(...items.map((item, at) => rowFor(item, at < EAGER_ROWS)));
    // Rows are made with both arrows on; of the rows kept, only the old ends had one off.
    syncEdges(items);
  });
}

// The steps of applyQueueOps, in order, on the rows they touch; items is the list after them.
export function drawSteps(steps, items) {
  const list = $("#queue-list");
  const place = (li, at) => list.insertBefore(li, list.children[at] ?? null);
  keepingFocus(() => {
    for (const step of steps) {
      if (step.op === "add") place(rowFor(step.item, step.at < EAGER_ROWS), step.at);
      else if (step.op === "set") rowFor(step.item, !rows.get(step.item.id)?.pending);
      else if (step.op === "remove") dropRow(step.id);
      else if (step.op === "move") {
        const li = rows.get(step.id).li;
        li.remove();
        place(li, step.to);
      }
    }
    // Adds, moves and removals change the list's ends (redrawn rows start with both arrows on).
    syncEdges(items);
  });
}

// A running row's badge with its new percent.
export function drawPercent(id, percent) {
  const badge = rows.get(id)?.li.querySelector(".queue-item-state");
  if (badge) badge.textContent = stateLook("running", percent).text;
}
