// The queue's changes applied to the page's copy of the list, as the native side applies them
// to its own (native/src/queue/queue_ops.cpp, `apply`): both pass one table of cases
// (native/tests/data/queue_ops_cases.json). Pure: no page state, no DOM.

import { isPlainObject } from "./values.js";

// An item as the native side sends it: { id, request, state, … }.
export function isQueueItem(value) {
  return isPlainObject(value) && typeof value.id === "string" && isPlainObject(value.request) && typeof value.state === "string";
}

const isPosition = (value) => Number.isInteger(value) && value >= 0;

// One operation on items (changed in place): the step it made, or the refusal text.
const APPLY = {
  add(items, op) {
    if (!isQueueItem(op.item) || !isPosition(op.at) || op.at > items.length) return "aggiunta fuori posto";
    if (items.some((item) => item.id === op.item.id)) return `"id" ripetuto: ${op.item.id}`;
    items.splice(op.at, 0, op.item);
    return { op: "add", item: op.item, at: op.at };
  },
  set(items, op) {
    if (!isQueueItem(op.item)) return 'manca "item"';
    const at = items.findIndex((item) => item.id === op.item.id);
    if (at < 0) return `elemento sconosciuto: ${op.item.id}`;
    const before = items[at];
    items[at] = op.item;
    return { op: "set", item: op.item, at, before };
  },
  remove(items, op) {
    const at = typeof op.id === "string" ? items.findIndex((item) => item.id === op.id) : -1;
    if (at < 0) return `elemento sconosciuto: ${op.id}`;
    items.splice(at, 1);
    return { op: "remove", id: op.id, at };
  },
  move(items, op) {
    const from = typeof op.id === "string" ? items.findIndex((item) => item.id === op.id) : -1;
    if (from < 0 || !isPosition(op.at) || op.at >= items.length) return "spostamento fuori posto";
    const [item] = items.splice(from, 1);
    items.splice(op.at, 0, item);
    return { op: "move", id: op.id, from, to: op.at };
  },
  // The run's claim is the native side's; the list does not change.
  run(items, op) {
    return "run" in op ? null : 'manca "run"';
  },
};

// The changes of one revision, in order: { items, steps } with a new list (the given one is left
// as it was) and the steps made, for the rows to follow; or { refusal } when one of them does
// not fit the list (an id missing or already there, a position past the end). A refused change
// means the page's copy is not the native side's: the caller reads the whole list again.
export function applyQueueOps(items, ops) {
  if (!Array.isArray(ops)) return { refusal: "operazioni non valide" };
  const next = [...items];
  const steps = [];
  for (const op of ops) {
    if (!isPlainObject(op)) return { refusal: "operazione non valida" };
    const apply = Object.hasOwn(APPLY, op.op) ? APPLY[op.op] : null;
    if (!apply) return { refusal: `operazione sconosciuta: ${op.op}` };
    const step = apply(next, op);
    if (typeof step === "string") return { refusal: step };
    if (step) steps.push(step);
  }
  return { items: next, steps };
}
