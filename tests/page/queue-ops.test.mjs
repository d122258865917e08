// The page's copy of the queue's operations against the table of cases the native tests read
// too (native/src/queue/queue_ops.cpp): the page changes its list as the native side changes
// its own, and refuses what the native side refuses. A pure module, run in node itself.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { repoRoot } from "../support/page_harness.mjs";
import { queueItem } from "../support/page_requests.mjs";
import { applyQueueOps } from "../../src/controller/pure/queue-ops.js";

const { cases: CASES } = JSON.parse(fs.readFileSync(path.join(repoRoot, "native/tests/data/queue_ops_cases.json"), "utf8"));

// A case writes an item as [id, state]; the page is sent a whole one.
const itemOf = ([id, state]) => queueItem(id, state);
const opOf = (op) => ("item" in op ? { ...op, item: itemOf(op.item) } : op);
const pairs = (items) => items.map((item) => [item.id, item.state]);

describe("the page applies the queue's changes as the native side does", () => {
  it("changes and refuses as the shared table says", () => {
    assert.ok(CASES.length > 10);
    for (const c of CASES) {
      const items = c.items.map(itemOf);
      const copy = structuredClone(items);
      const result = applyQueueOps(items, c.ops.map(opOf));
      if (c.refused) assert.ok(typeof result.refusal === "string" && result.refusal !== "", c.name);
      else assert.deepEqual(pairs(result.items), c.then, c.name);
      // The list given stays as it was either way.
      assert.deepEqual(items, copy, c.name);
    }
  });

  it("says what each change did, for the rows to follow", () => {
    const [a, b, c] = [["a", "waiting"], ["b", "waiting"], ["c", "waiting"]].map(itemOf);
    const doneB = itemOf(["b", "done"]);
    const d = itemOf(["d", "running"]);
    const { steps } = applyQueueOps([a, b, c], [
      { op: "add", item: d, at: 1 },
      { op: "move", id: "a", at: 3 },
      { op: "set", item: doneB },
      { op: "remove", id: "c" },
      { op: "run", run: null },
    ]);
    assert.deepEqual(steps, [
      { op: "add", item: d, at: 1 },
      { op: "move", id: "a", from: 0, to: 3 },
      { op: "set", item: doneB, at: 1, before: b },
      { op: "remove", id: "c", at: 2 },
    ]);
  });

  it("refuses what is not a list of operations", () => {
    for (const ops of [null, {}, "add", [null], [[]]]) assert.ok(applyQueueOps([], ops).refusal, JSON.stringify(ops));
  });
});
