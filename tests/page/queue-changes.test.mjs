// The queue card kept in step with the native side by changes (keyed rows, revisions), items
// of another process, file names that are not UTF-8, and files handed over by a second launch.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";
import { queueItem } from "../support/page_requests.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

const item = (id, state = "waiting", extra = {}) =>
  queueItem(id, state, { request: { container: "mkv", video_bitrate_kbps: null }, ...extra });

describe("queue changes", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  // The page starts from a list at revision 5.
  const load = async (items = [item("a"), item("b"), item("c")]) => {
    await driver.load({ answers: { queue_list: [{ value: { items, notice: null, revision: 5 } }] }, defaults: { probe_media: PROBE } });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
  };

  const change = async (base, ops) => {
    await driver.emit("queue://changed", { revision: base + 1, base, ops });
    await driver.settleFrame();
  };

  // The ids in order, the rows that are the elements marked before (kept), and the arrows.
  const rows = () =>
    driver.page.$$eval("#queue-list > li", (lis) =>
      lis.map((li) => ({
        id: li.dataset.id,
        kept: li.__mark === true,
        state: li.querySelector(".queue-item-state").textContent,
        name: li.querySelector(".queue-item-name").textContent,
        arrows: ["up", "down"].map((a) => li.querySelector(`[data-action="${a}"]`).disabled),
      })),
    );
  const mark = () => driver.page.$$eval("#queue-list > li", (lis) => lis.forEach((li) => { li.__mark = true; }));

  describe("keyed rows", () => {
    beforeEach(() => load());

    it("redraws only the rows a change touches, and keeps the list's ends right", async () => {
      await mark();
      await change(5, [
        { op: "add", item: item("d"), at: 1 },
        { op: "move", id: "a", at: 3 },
        { op: "set", item: item("b", "done") },
        { op: "remove", id: "c" },
      ]);
      assert.deepEqual(await rows(), [
        { id: "d", kept: false, state: "In attesa", name: "d.mp4", arrows: [true, false] },
        { id: "b", kept: false, state: "Convertito", name: "b.mp4", arrows: [false, false] },
        { id: "a", kept: true, state: "In attesa", name: "a.mp4", arrows: [false, true] },
      ]);
      assert.equal(await driver.text("#queue-count"), "(3)");
      assert.equal((await driver.page.$("#btn-queue-clear-done").then((b) => b.isDisabled())), false);
      // The next revision goes on from there.
      await change(6, [{ op: "move", id: "a", at: 0 }]);
      assert.deepEqual((await rows()).map((r) => [r.id, r.arrows]), [["a", [true, false]], ["d", [false, false]], ["b", [false, true]]]);
      assert.deepEqual(await driver.invocations("queue_list"), [{ kind: "invoke", command: "queue_list", args: {} }]);
    });

    it("reads the list again when a revision was missed, and ignores one already shown", async () => {
      await change(5, [{ op: "remove", id: "a" }]);
      await change(4, [{ op: "remove", id: "b" }]);  // revision 5, older than the 6 shown
      assert.deepEqual((await rows()).map((r) => r.id), ["b", "c"]);
      await driver.script("queue_list", [{ value: { items: [item("x"), item("c")], notice: null, revision: 9 } }]);
      await change(7, [{ op: "remove", id: "c" }]);  // 7 -> 8: the 7th never came
      await driver.waitForInvocations("queue_list", 2);
      await driver.settleFrame();
      assert.deepEqual((await rows()).map((r) => r.id), ["x", "c"]);
      await change(9, [{ op: "add", item: item("y"), at: 2 }]);
      assert.deepEqual((await rows()).map((r) => r.id), ["x", "c", "y"]);
    });

    it("reads the list again when a change does not fit the list shown", async () => {
      await mark();
      await driver.script("queue_list", [{ value: { items: [item("b"), item("a"), item("c")], notice: null, revision: 6 } }]);
      // A position past the end: refused as the native side refuses it, nothing half applied.
      await change(5, [{ op: "remove", id: "c" }, { op: "move", id: "a", at: 2 }]);
      await driver.waitForInvocations("queue_list", 2);
      await driver.settleFrame();
      assert.deepEqual((await rows()).map((r) => [r.id, r.kept]), [["b", true], ["a", true], ["c", true]]);
      await change(6, [{ op: "remove", id: "b" }]);
      assert.deepEqual((await rows()).map((r) => r.id), ["a", "c"]);
    });

    it("draws a long queue as it comes into view, and its rows still take every change", async () => {
      const many = Array.from({ length: 500 }, (_, n) => item(`n${n}`));
      await driver.emit("queue://changed", { revision: 10, items: many });
      await driver.settleFrame();
      const drawn = () => driver.page.$$eval("#queue-list > li", (lis) => lis.map((li) => li.querySelector(".queue-item-name") !== null));
      const before = await drawn();
      assert.equal(before.length, 500);
      assert.ok(before.slice(0, 200).every(Boolean), "the first rows at once");
      assert.ok(!before.at(-1), "the last one waits");
      // Changes reach rows not drawn yet.
      await change(10, [{ op: "move", id: "n499", at: 0 }, { op: "set", item: item("n498", "done") }, { op: "remove", id: "n497" }]);
      assert.deepEqual(await driver.page.$$eval("#queue-list > li", (lis) => [lis[0].dataset.id, lis.length]), ["n499", 499]);
      // Scrolled into view, the last row is drawn, with its state and the list's end.
      await driver.page.$eval("#queue-list > li:last-child", (li) => li.scrollIntoView());
      await driver.page.waitForFunction(() => document.querySelector("#queue-list > li:last-child .queue-item-name") !== null);
      const last = await driver.page.$eval("#queue-list > li:last-child", (li) => [
        li.dataset.id,
        li.querySelector(".queue-item-state").textContent,
        ["up", "down"].map((a) => li.querySelector(`[data-action="${a}"]`).disabled),
      ]);
      assert.deepEqual(last, ["n498", "Convertito", [false, true]]);
    });

    it("follows an item this window runs, not one another process converts", async () => {
      const hasCancel = (id) => driver.page.$eval(`#queue-list li[data-id="${id}"]`, (li) => li.querySelector('[data-action="cancel"]') !== null);
      await change(5, [{ op: "set", item: item("a", "running", { elsewhere: true }) }]);
      const title = await driver.page.$eval('#queue-list li[data-id="a"]', (li) => li.title);
      assert.equal(title, "In corso in un altro processo");
      // Another process's job is not this window's to cancel, and nothing is followed here.
      assert.equal(await hasCancel("a"), false);
      assert.deepEqual(await driver.logLines(), []);
      // Its stop goes to that process: "Ferma dopo questo" is offered.
      assert.equal(await driver.page.$("#btn-queue-stop").then((b) => b.isDisabled()), false);
      await change(6, [{ op: "set", item: item("a", "interrupted") }, { op: "set", item: item("b", "running") }]);
      assert.equal(await hasCancel("b"), true);
      assert.equal((await driver.logLines()).at(-1), "[ui] Avvio conversione: /media/b.mp4");
      // The form's own run display stays the form's.
      assert.equal(await driver.text("#chip-state"), "Stato: Idle");
    });
  });

  describe("file names that are not UTF-8", () => {
    beforeEach(() => load([]));

    it("shows a replacement character and sends the path back exactly as received", async () => {
      const odd = "/m/vecchio\u0000ffarchivio.mov";
      await driver.emit("shell://drag-drop", { paths: [odd], position: { x: 1, y: 1 } });
      await driver.waitForInvocations("probe_media", 1);
      await driver.settleFrame();
      assert.equal(await driver.value("#input-path"), "/m/vecchio\uFFFDarchivio.mov");
      assert.equal(await driver.value("#output-path"), "/m/vecchio\uFFFDarchivio_MavrixConverted.mp4");
      assert.deepEqual((await driver.invocations("probe_media"))[0].args, { inputPath: odd });
      assert.equal((await driver.logLines())[0], "[ui] File selezionato: /m/vecchio\uFFFDarchivio.mov");

      await driver.page.click("#btn-queue-add");
      await driver.waitForInvocations("queue_add", 1);
      const [added] = (await driver.invocations("queue_add")).map((c) => c.args.requests[0]);
      assert.equal(added.input_path, odd);
      assert.equal(added.output_path, "/m/vecchio\u0000ffarchivio_MavrixConverted.mp4");
      // A format change keeps the bytes too.
      await driver.page.selectOption("#container", "mkv");
      await driver.page.click("#btn-queue-add");
      await driver.waitForInvocations("queue_add", 2);
      assert.equal((await driver.invocations("queue_add"))[1].args.requests[0].output_path, "/m/vecchio\u0000ffarchivio_MavrixConverted.mkv");

      await change(5, [{ op: "add", item: { ...item("z"), request: { ...item("z").request, input_path: odd } }, at: 0 }]);
      assert.equal((await rows())[0].name, "vecchio\uFFFDarchivio.mov");
      // A path typed over the field is taken as typed.
      await driver.page.evaluate(() => { document.getElementById("output-path").value = "/out/typed.mkv"; });
      await driver.page.click("#btn-queue-add");
      await driver.waitForInvocations("queue_add", 3);
      assert.equal((await driver.invocations("queue_add"))[2].args.requests[0].output_path, "/out/typed.mkv");
    });
  });

  describe("files of a second launch", () => {
    beforeEach(() => load([]));

    it("loads one file into an idle window, and queues several or any during a run", async () => {
      await driver.emit("shell://hand-over", { paths: ["/m/uno.mp4"] });
      await driver.waitForInvocations("probe_media", 1);
      await driver.settleFrame();
      assert.equal(await driver.value("#input-path"), "/m/uno.mp4");
      assert.deepEqual(await driver.invocations("queue_add"), []);
      assert.deepEqual((await driver.logLines()).slice(0, 2), [
        "[ui] File ricevuto da un altro avvio: /m/uno.mp4",
        "[ui] File selezionato: /m/uno.mp4",
      ]);

      await driver.emit("shell://hand-over", { paths: ["/m/due.mp4", "", 3, "/m/tre.mkv"] });
      await driver.waitForInvocations("queue_add", 1);
      const added = (await driver.invocations("queue_add"))[0].args;
      assert.deepEqual(added.requests.map((r) => r.input_path), ["/m/due.mp4", "/m/tre.mkv"]);
      assert.equal(added.uniqueOutputs, true);
      assert.equal(await driver.value("#input-path"), "/m/uno.mp4", "the form keeps its file");

      // While this window converts, even one file goes to the queue.
      await change(5, [{ op: "add", item: item("r", "running"), at: 0 }]);
      await driver.emit("shell://hand-over", { paths: ["/m/quattro.mp4"] });
      await driver.waitForInvocations("queue_add", 2);
      assert.deepEqual((await driver.invocations("queue_add"))[1].args.requests.map((r) => r.input_path), ["/m/quattro.mp4"]);
      assert.equal(await driver.value("#input-path"), "/m/uno.mp4");
      assert.ok((await driver.logLines()).includes("[ui] 1 file ricevuto da un altro avvio: aggiunti alla coda."));
    });
  });
});
